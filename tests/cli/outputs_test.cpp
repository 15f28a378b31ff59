// Outputs that are not plain new files: symlinks are written through to their targets, devices
// and FIFOs in place, `-` is standard output; two outputs that name one file, a destination that
// cannot be written and a write that fails are refused with one line and status 2, and leave
// every file as it was.
//
// The devices are private nodes made with mknod in the test's own directory, never the machine's
// /dev entries: a tool that replaced its outputs would replace those.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "tool_runner.hpp"

namespace vantle_exchange::cli_test {
namespace {

constexpr int BAD_INPUT = 2;

const std::string PHASE =
    R"({"transfers": [
  {"from": 0, "to": [274, 1286], "words": 3, "source_address": "0x52040", "destination_address": "0x53080"},
  {"from": 274, "to": [5], "words": 3, "source_address": "0x53080", "destination_address": "0x60000"}
]})";

/// The programs file of PHASE, as the tool writes it to a plain new file.
std::string expected_programs(const fs::path& directory) {
  const fs::path reference = directory.string() + "-reference";
  fs::remove_all(reference);
  fs::create_directories(reference);
  write_file(reference / "phase.json", PHASE);
  const ToolRun run = run_tool({"phase", "phase.json", "-o", "programs.json"}, reference);
  EXPECT_EQ(run.status, 0) << run.err;
  return read_file(reference / "programs.json");
}

enum class Made { File, Directory, Symlink, HardLink, NullDevice, FullDevice, Fifo };

/// A file a case makes before the run: `text` is a file's content, or what a link points to.
struct Entry {
  Made made;
  std::string path;
  std::string text = "";
};

/// Makes `entry` in `directory`; false when the machine does not permit it (mknod in a container).
bool make(const fs::path& directory, const Entry& entry) {
  const fs::path path = directory / entry.path;
  switch (entry.made) {
    case Made::File:
      write_file(path, entry.text);
      return true;
    case Made::Directory:
      fs::create_directories(path);
      return true;
    case Made::Symlink:
      fs::create_symlink(entry.text, path);
      return true;
    case Made::HardLink:
      fs::create_hard_link(directory / entry.text, path);
      return true;
    case Made::NullDevice:
      return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Made::FullDevice:
      return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    case Made::Fifo:
      return ::mkfifo(path.c_str(), 0666) == 0;
  }
  return false;
}

/// Every file under `directory` with what it is: a file's content, a link's target, a device's
/// numbers. Nothing is followed or opened but regular files.
std::map<std::string, std::string> snapshot(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    const std::string name = entry.path().lexically_relative(directory).string();
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    if (S_ISLNK(status.st_mode)) {
      files[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (S_ISREG(status.st_mode)) {
      files[name] = "file: " + read_file(entry.path());
    } else if (S_ISCHR(status.st_mode)) {
      files[name] = "device " + std::to_string(major(status.st_rdev)) + "," +
                    std::to_string(minor(status.st_rdev));
    } else if (S_ISFIFO(status.st_mode)) {
      files[name] = "fifo";
    } else {
      files[name] = "directory";
    }
  }
  return files;
}

/// A scratch directory with PHASE and `entries` in it; skips the test when an entry cannot be made.
fs::path prepare(const std::vector<Entry>& entries) {
  const fs::path directory = scratch_directory();
  write_file(directory / "phase.json", PHASE);
  for (const Entry& entry : entries) {
    if (!make(directory, entry)) {
      return {};
    }
  }
  return directory;
}

struct Refused {
  const char* name;
  std::vector<Entry> made;
  /// After `phase phase.json`.
  std::vector<std::string> arguments;
  std::string message;
};

// Test names and failure messages show the case by its name.
void PrintTo(const Refused& value, std::ostream* out) {
  *out << value.name;
}

const Refused REFUSED[] = {
    {"same_path_twice",
     {},
     {"-o", "out.json", "--trace", "out.json"},
     "--trace out.json: names the same file as -o out.json"},
    {"same_file_through_a_symlink",
     {{Made::File, "old.json", "old"}, {Made::Symlink, "link.json", "old.json"}},
     {"-o", "old.json", "--svg", "link.json"},
     "--svg link.json: names the same file as -o old.json"},
    {"same_file_by_a_hard_link",
     {{Made::File, "old.json", "old"}, {Made::HardLink, "hard.json", "old.json"}},
     {"-o", "old.json", "--trace", "hard.json"},
     "--trace hard.json: names the same file as -o old.json"},
    {"same_new_file_through_a_dangling_symlink",
     {{Made::Symlink, "link.json", "new.json"}},
     {"-o", "new.json", "--trace", "link.json"},
     "--trace link.json: names the same file as -o new.json"},
    {"same_new_file_spelled_twice",
     {{Made::Directory, "sub"}},
     {"-o", "new.json", "--trace", "sub/../new.json"},
     "--trace sub/../new.json: names the same file as -o new.json"},
    {"standard_output_twice",
     {},
     {"-o", "-", "--trace", "-"},
     "--trace <stdout>: names the same file as -o <stdout>"},
    {"picture_names_a_directory",
     {{Made::File, "programs.json", "old"}, {Made::Directory, "pictures"}},
     {"-o", "programs.json", "--trace", "trace.json", "--svg", "pictures"},
     "pictures: cannot write: Is a directory"},
    {"picture_names_a_symlink_to_a_directory",
     {{Made::Directory, "pictures"}, {Made::Symlink, "link", "pictures"}},
     {"-o", "programs.json", "--svg", "link"},
     "link: cannot write: Is a directory"},
    {"picture_in_a_missing_directory",
     {},
     {"-o", "programs.json", "--svg", "nowhere/picture.svg"},
     "nowhere/picture.svg: cannot write: No such file or directory"},
    {"symlink_loop",
     {{Made::Symlink, "a", "b"}, {Made::Symlink, "b", "a"}},
     {"-o", "programs.json", "--trace", "a"},
     "a: cannot write: Too many levels of symbolic links"},
    {"full_device",
     {{Made::File, "programs.json", "old"}, {Made::FullDevice, "full"}},
     {"-o", "programs.json", "--trace", "full"},
     "full: cannot write: No space left on device"},
};

class RefusedOutputs : public testing::TestWithParam<Refused> {};

TEST_P(RefusedOutputs, OneLineStatusTwoAndEveryFileAsItWas) {
  const Refused& refused = GetParam();
  const fs::path directory = prepare(refused.made);
  if (directory.empty()) {
    GTEST_SKIP() << "mknod is not permitted here";
  }
  const auto before = snapshot(directory);
  std::vector<std::string> arguments = {"phase", "phase.json"};
  arguments.insert(arguments.end(), refused.arguments.begin(), refused.arguments.end());
  const ToolRun run = run_tool(arguments, directory);

  EXPECT_EQ(run.status, BAD_INPUT);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, refused.message + "\n");
  EXPECT_EQ(snapshot(directory), before);
}

INSTANTIATE_TEST_SUITE_P(Outputs, RefusedOutputs, testing::ValuesIn(REFUSED),
                         [](const testing::TestParamInfo<Refused>& case_info) {
                           return std::string(case_info.param.name);
                         });

struct Written {
  const char* name;
  std::vector<Entry> made;
  std::string output;
  /// Where the programs land: a regular file, "-" for standard output, "" for a device.
  std::string landing;
};

void PrintTo(const Written& value, std::ostream* out) {
  *out << value.name;
}

const Written WRITTEN[] = {
    {"replaces_a_regular_file",
     {{Made::File, "programs.json", "old"}},
     "programs.json",
     "programs.json"},
    {"through_a_symlink",
     {{Made::File, "target.json", "old"}, {Made::Symlink, "link.json", "target.json"}},
     "link.json",
     "target.json"},
    {"through_a_chain_of_symlinks",
     {{Made::Directory, "b"},
      {Made::File, "b/target.json", "old"},
      {Made::Symlink, "second.json", "b/target.json"},
      {Made::Symlink, "first.json", "second.json"}},
     "first.json",
     "b/target.json"},
    {"through_a_dangling_symlink_into_another_directory",
     {{Made::Directory, "a"},
      {Made::Directory, "b"},
      {Made::Symlink, "a/link.json", "../b/new.json"}},
     "a/link.json",
     "b/new.json"},
    // A relative link is resolved from the directory that holds it, not from the path given.
    {"through_a_relative_symlink_in_a_symlinked_directory",
     {{Made::Directory, "deep/real"},
      {Made::Symlink, "shortcut", "deep/real"},
      {Made::Symlink, "deep/real/link.json", "../target.json"}},
     "shortcut/link.json",
     "deep/target.json"},
    {"into_a_device", {{Made::NullDevice, "null"}}, "null", ""},
    {"to_standard_output", {}, "-", "-"},
};

class WrittenOutputs : public testing::TestWithParam<Written> {};

TEST_P(WrittenOutputs, LandOnTheTargetAndLeaveLinksAndDevicesAsTheyWere) {
  const Written& written = GetParam();
  const fs::path directory = prepare(written.made);
  if (directory.empty()) {
    GTEST_SKIP() << "mknod is not permitted here";
  }
  const std::string programs = expected_programs(directory);
  auto expected = snapshot(directory);
  if (!written.landing.empty() && written.landing != "-") {
    expected[written.landing] = "file: " + programs;
  }
  const ToolRun run = run_tool({"phase", "phase.json", "-o", written.output}, directory);

  ASSERT_EQ(run.status, 0) << run.err;
  // Links stay links to the same place, devices stay devices, and no temporary file is left.
  EXPECT_EQ(snapshot(directory), expected);
  if (written.landing == "-") {
    // Standard output holds the programs alone; the summary goes to standard error.
    EXPECT_EQ(run.out, programs);
    EXPECT_TRUE(run.err.starts_with("phase          phase.json\n")) << run.err;
  } else {
    EXPECT_TRUE(run.out.starts_with("phase          phase.json\n")) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, WrittenOutputs, testing::ValuesIn(WRITTEN),
                         [](const testing::TestParamInfo<Written>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(Outputs, AFifoIsWrittenToItsReader) {
  const fs::path directory = prepare({{Made::Fifo, "fifo"}});
  if (directory.empty()) {
    GTEST_SKIP() << "mkfifo is not permitted here";
  }
  const std::string programs = expected_programs(directory);
  const fs::path fifo = directory / "fifo";
  std::string received;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    received = read_file(fifo);
    done = true;
  });
  const ToolRun run = run_tool({"phase", "phase.json", "-o", "fifo"}, directory);
  // Had the tool never opened the FIFO, the reader would wait for a writer forever: be one.
  while (!done) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      ::close(writer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reader.join();

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(received, programs);
  EXPECT_EQ(snapshot(directory).at("fifo"), "fifo");
}

// The summary goes to standard output: a device there that takes no more is a failed write.
TEST(Outputs, ASummaryThatCannotBeWrittenIsRefused) {
  const fs::path directory = prepare({{Made::FullDevice, "full"}});
  if (directory.empty()) {
    GTEST_SKIP() << "mknod is not permitted here";
  }
  const std::string command = "cd " + quoted(directory.string()) + " && " +
                              quoted(VANTLE_EXCHANGE_TOOL) +
                              " phase phase.json < phase.json > full 2> err.txt";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), BAD_INPUT);
  EXPECT_EQ(read_file(directory / "err.txt"), "<stdout>: cannot write: No space left on device\n");
  EXPECT_EQ(snapshot(directory).at("full"), "device 1,7");
}

/// A tmpfs of a few pages mounted on `path` while it lives, if the machine permits mounting.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(const fs::path& path) : path_(path) {
    fs::create_directories(path);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;
  ~SmallFilesystem() {
    if (mounted_) {
      ::umount2(path_.c_str(), MNT_DETACH);
    }
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path path_;
  bool mounted_ = false;
};

TEST(Outputs, AFullDiskLeavesNothingHalfWritten) {
  const fs::path directory = prepare({});
  const SmallFilesystem small(directory / "small");
  if (!small.mounted()) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  }
  // Fills the file system to its last byte.
  const int filler = ::open((directory / "small" / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);
  const auto before = snapshot(directory);

  const ToolRun run = run_tool(
      {"phase", "phase.json", "--trace", "trace.json", "-o", "small/programs.json"}, directory);
  EXPECT_EQ(run.status, BAD_INPUT);
  EXPECT_EQ(run.err, "small/programs.json: cannot write: No space left on device\n");
  EXPECT_EQ(snapshot(directory), before);
}

}  // namespace
}  // namespace vantle_exchange::cli_test
