#pragma once

// Output files that appear whole or not at all.
//
// Every output is first written to a temporary file beside its destination; only when all of a
// command's outputs have been written are they renamed into place. A failure on the way, or an
// interrupted run, leaves no half-written file under the requested name.

#include <string>
#include <vector>

namespace vantle_exchange::cli {

class OutputFiles {
 public:
  OutputFiles() = default;
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  /// Removes every temporary file that was not committed.
  ~OutputFiles();

  /// Writes `content` to a temporary file beside `path`; throws `Failure` when it cannot.
  void stage(const std::string& path, const std::string& content);

  /// Renames every staged file into place.
  void commit();

 private:
  struct Staged {
    std::string path;
    std::string temporary;
  };
  std::vector<Staged> staged_;
};

}  // namespace vantle_exchange::cli
