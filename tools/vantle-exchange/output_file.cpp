#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "failure.hpp"

namespace vantle_exchange::cli {
namespace {

/// Linux gives up on a path after this many symlinks; so does the tool.
constexpr int MAXIMUM_SYMLINKS = 40;

std::string shown_path(const std::string& path) {
  return path == "-" ? "<stdout>" : path;
}

[[noreturn]] void cannot_write(const std::string& path, int error) {
  bad_input(shown_path(path) + ": cannot write: " + std::strerror(error));
}

/// The directory and the last name of `path`, split where the kernel splits it.
std::pair<std::string, std::string> split(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

/// The file that `path` ends at once every symlink of its last name is followed, with its
/// directory made absolute. It need not exist; its directory must. The staged file goes beside
/// this target, so that the rename replaces the target and leaves any link to it a link.
std::string final_target(const std::string& path) {
  std::string current = path;
  for (int links = 0;; ++links) {
    const auto [directory, name] = split(current);
    if (name.empty() || name == "." || name == "..") {
      cannot_write(path, EISDIR);
    }
    char* real = ::realpath(directory.c_str(), nullptr);
    if (real == nullptr) {
      cannot_write(path, errno);
    }
    const std::string absolute = real;
    std::free(real);
    current = (absolute == "/" ? "" : absolute) + "/" + name;
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return current;
    }
    if (links == MAXIMUM_SYMLINKS) {
      cannot_write(path, ELOOP);
    }
    char link[PATH_MAX];
    const ssize_t length = ::readlink(current.c_str(), link, sizeof link);
    if (length < 0) {
      cannot_write(path, errno);
    }
    if (static_cast<std::size_t>(length) == sizeof link) {
      cannot_write(path, ENAMETOOLONG);
    }
    const std::string to(link, static_cast<std::size_t>(length));
    // A relative link is relative to the directory that holds it.
    current = to.starts_with('/') ? to : absolute + "/" + to;
  }
}

/// Writes all of `content` to `descriptor`; returns 0 or the error.
int write_all(int descriptor, const std::string& content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(descriptor, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}

/// While it lives, a reader that goes away makes a write fail with EPIPE rather than end the tool
/// quietly with SIGPIPE, so that a FIFO or pipe output that is not read whole is an error.
class PipeErrors {
 public:
  PipeErrors() : previous_(std::signal(SIGPIPE, SIG_IGN)) {}
  PipeErrors(const PipeErrors&) = delete;
  PipeErrors& operator=(const PipeErrors&) = delete;
  ~PipeErrors() { std::signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int);
};

}  // namespace

void flush_standard_output(std::ostream& out) {
  errno = 0;
  out.flush();
  // The stream may sit on the C library's stdout, which holds what it was given until now.
  const bool flushed = std::fflush(stdout) == 0;
  if (!out || !flushed) {
    cannot_write("-", errno != 0 ? errno : EIO);
  }
}

OutputFiles::~OutputFiles() {
  for (const Output& output : outputs_) {
    if (!output.temporary.empty()) {
      std::remove(output.temporary.c_str());
    }
  }
}

std::string OutputFiles::shown(const Output& output) const {
  return output.option + " " + shown_path(output.path);
}

std::size_t OutputFiles::add(const std::string& option, const std::string& path) {
  Output output;
  output.option = option;
  output.path = path;
  struct stat status {};
  if (path == "-") {
    output.kind = Kind::StandardOutput;
    output.exists = ::fstat(STDOUT_FILENO, &status) == 0;
  } else if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      cannot_write(path, EISDIR);
    }
    output.exists = true;
    output.kind = Kind::InPlace;
    if (S_ISREG(status.st_mode)) {
      // A regular file is replaced at the path its links lead to. A link that leads to no path
      // (/proc/self/fd/N of a deleted file) can only be written through.
      std::string target = final_target(path);
      struct stat there {};
      if (::stat(target.c_str(), &there) == 0 && there.st_dev == status.st_dev &&
          there.st_ino == status.st_ino) {
        output.kind = Kind::Replaced;
        output.target = std::move(target);
      }
    }
  } else if (errno == ENOENT) {
    // A new file, or a symlink that leads to one.
    output.target = final_target(path);
  } else {
    cannot_write(path, errno);
  }
  if (output.exists) {
    output.device = status.st_dev;
    output.inode = status.st_ino;
  }

  for (const Output& earlier : outputs_) {
    const bool same_file = earlier.path == output.path ||
                           (earlier.exists && output.exists && earlier.device == output.device &&
                            earlier.inode == output.inode) ||
                           (!earlier.exists && !output.exists && !output.target.empty() &&
                            earlier.target == output.target);
    if (same_file) {
      bad_input(shown(output) + ": names the same file as " + shown(earlier));
    }
  }
  check_destination(output);
  outputs_.push_back(std::move(output));
  return outputs_.size() - 1;
}

void OutputFiles::check_destination(const Output& output) const {
  if (output.kind == Kind::StandardOutput) {
    return;
  }
  if (output.kind == Kind::InPlace) {
    if (::access(output.path.c_str(), W_OK) != 0) {
      cannot_write(output.path, errno);
    }
    return;
  }
  // The rename needs a directory it may add to, and a target it may replace.
  struct stat target {};
  const bool exists = ::stat(output.target.c_str(), &target) == 0;
  if (exists && S_ISDIR(target.st_mode)) {
    cannot_write(output.path, EISDIR);
  }
  const std::string directory = split(output.target).first;
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    cannot_write(output.path, errno);
  }
  struct stat holder {};
  if (exists && ::stat(directory.c_str(), &holder) == 0 && (holder.st_mode & S_ISVTX) != 0) {
    // In a sticky directory (/tmp) only the owner of a file, or of the directory, replaces it.
    const uid_t user = ::geteuid();
    if (user != 0 && user != target.st_uid && user != holder.st_uid) {
      cannot_write(output.path, EPERM);
    }
  }
}

bool OutputFiles::takes_standard_output() const {
  struct stat status {};
  const bool known = ::fstat(STDOUT_FILENO, &status) == 0;
  for (const Output& output : outputs_) {
    if (output.kind == Kind::StandardOutput ||
        (known && output.exists && output.device == status.st_dev &&
         output.inode == status.st_ino)) {
      return true;
    }
  }
  return false;
}

void OutputFiles::stage(std::size_t handle, std::string content) {
  Output& output = outputs_.at(handle);
  if (output.kind != Kind::Replaced) {
    output.content = std::move(content);
    return;
  }
  std::string name = output.target + ".tmp-XXXXXX";
  const int descriptor = ::mkstemp(name.data());
  if (descriptor < 0) {
    cannot_write(output.path, errno);
  }
  output.temporary = name;
  if (const int error = write_all(descriptor, content); error != 0) {
    ::close(descriptor);
    cannot_write(output.path, error);
  }
  // mkstemp creates the file for its owner alone. A file that is replaced keeps its permissions;
  // a new one is as readable as any other file.
  mode_t mode = 0;
  struct stat existing {};
  if (::stat(output.target.c_str(), &existing) == 0) {
    mode = existing.st_mode & 0777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(descriptor, mode);
  if (::close(descriptor) != 0) {
    cannot_write(output.path, errno);
  }
}

void OutputFiles::commit() {
  // Everything that can be checked is checked before the first output is touched: after this,
  // only a write in place or a rename that fails regardless stops the run half way.
  for (const Output& output : outputs_) {
    check_destination(output);
  }
  {
    const PipeErrors pipe_errors;
    for (Output& output : outputs_) {
      if (output.kind == Kind::Replaced) {
        continue;
      }
      int descriptor = STDOUT_FILENO;
      if (output.kind == Kind::StandardOutput) {
        std::cout.flush();
      } else {
        // Never created, never renamed over: a device or FIFO stays what it is.
        descriptor = ::open(output.path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0) {
          cannot_write(output.path, errno);
        }
      }
      const int error = write_all(descriptor, output.content);
      const int closed = descriptor == STDOUT_FILENO || ::close(descriptor) == 0 ? 0 : errno;
      if (error != 0 || closed != 0) {
        cannot_write(output.path, error != 0 ? error : closed);
      }
      output.content.clear();
    }
  }
  for (Output& output : outputs_) {
    if (output.kind != Kind::Replaced) {
      continue;
    }
    if (std::rename(output.temporary.c_str(), output.target.c_str()) != 0) {
      cannot_write(output.path, errno);
    }
    output.temporary.clear();
  }
}

}  // namespace vantle_exchange::cli
