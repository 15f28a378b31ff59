#pragma once

// Output files that appear whole or not at all, and never replace what is not a file.
//
// A command names its outputs first (`add`): each is resolved and checked then, and two outputs
// that name one file are refused, before any work is done. Once the contents are ready (`stage`),
// `commit` writes them:
//
// - a regular file, or a path that does not exist yet, is written to a temporary file beside it
//   and renamed into place last, when every output has been written. A symlink is followed to
//   its final target, which is replaced the same way, so the link stays a link;
// - anything else (a device, a FIFO, a terminal) is written in place: it cannot be replaced by
//   a rename without destroying it;
// - `-` is standard output.
//
// A failure on the way, or an interrupted run, leaves no half-written file under a requested name.

#include <sys/types.h>

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace vantle_exchange::cli {

/// Flushes `out`, which writes to standard output, and throws `Failure` when what it held cannot
/// be written (a full device): a command whose output is lost has failed like any other write.
void flush_standard_output(std::ostream& out);

class OutputFiles {
 public:
  OutputFiles() = default;
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  /// Removes every temporary file that was not committed.
  ~OutputFiles();

  /// Resolves `path`, named on the command line by `option`, and checks that it can be written;
  /// throws `Failure` when it cannot or when an earlier output names the same file. Returns the
  /// handle that `stage` takes.
  std::size_t add(const std::string& option, const std::string& path);

  /// Whether an output goes to the file that standard output is (`-`, or `/dev/stdout`).
  bool takes_standard_output() const;

  /// Gives output `handle` its content: a regular file is written to its temporary file now,
  /// anything else is kept for `commit`. Throws `Failure` when it cannot be written.
  void stage(std::size_t handle, std::string content);

  /// Checks the destinations again, writes the outputs that are written in place, then renames
  /// every temporary file into place.
  void commit();

 private:
  enum class Kind {
    Replaced,  ///< a regular file or a new one: staged beside its target and renamed
    InPlace,   ///< a device, a FIFO, ...: opened and written
    StandardOutput,
  };
  struct Output {
    std::string option;
    std::string path;
    Kind kind = Kind::Replaced;
    /// Replaced: the final target, symlinks resolved and its directory absolute.
    std::string target;
    /// For refusing two outputs that name one file: an existing file's device and inode, or, for
    /// one that does not exist yet, its target.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string temporary;
    std::string content;
  };

  std::string shown(const Output& output) const;
  void check_destination(const Output& output) const;

  std::vector<Output> outputs_;
};

}  // namespace vantle_exchange::cli
