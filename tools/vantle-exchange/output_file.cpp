#include "output_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "failure.hpp"

namespace vantle_exchange::cli {

OutputFiles::~OutputFiles() {
  for (const Staged& file : staged_) {
    std::remove(file.temporary.c_str());
  }
}

void OutputFiles::stage(const std::string& path, const std::string& content) {
  std::string name = path + ".tmp-XXXXXX";
  const int descriptor = ::mkstemp(name.data());
  if (descriptor < 0) {
    bad_input(path + ": cannot write: " + std::strerror(errno));
  }
  staged_.push_back({path, name});
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(descriptor, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      ::close(descriptor);
      bad_input(path + ": cannot write: " + std::strerror(error));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // mkstemp creates the file for its owner alone; an output is as readable as any other file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(descriptor, 0666 & ~mask);
  if (::close(descriptor) != 0) {
    bad_input(path + ": cannot write: " + std::strerror(errno));
  }
}

void OutputFiles::commit() {
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    if (std::rename(staged_[i].temporary.c_str(), staged_[i].path.c_str()) != 0) {
      bad_input(staged_[i].path + ": cannot write: " + std::strerror(errno));
    }
    staged_[i].temporary.clear();
  }
  staged_.clear();
}

}  // namespace vantle_exchange::cli
