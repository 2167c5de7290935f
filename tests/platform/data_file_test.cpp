#include "platform/data_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "paragon/temp_dir.h"

namespace k7::platform {
namespace {

namespace fs = std::filesystem;
using k7::test::TempDir;

// What is not a regular file fails at once, without waiting (a FIFO) or reading without end (a device); a
// file is read up to the bound, also one whose size says nothing (/proc) or which is longer than the bound.
TEST(ReadDataFile, RegularFilesUpToTheBoundAndNothingElse) {
  TempDir dir;
  const std::string four = dir.write("four", "1234");
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero-link");
  struct Case {
    fs::path path;
    std::size_t max_bytes;
    Result<std::string> read;
  };
  for (const Case& c : {
           Case{four, 4, "1234"}, Case{dir.write("empty", ""), 4, ""},
           Case{four, 3, fail_text("larger than 3 bytes")},
           Case{"/dev/zero", 1 << 20, fail_text("not a regular file")},
           Case{dir.path() / "zero-link", 1 << 20, fail_text("not a regular file")},
           Case{dir.path() / "fifo", 1 << 20, fail_text("not a regular file")},
           Case{dir.path(), 1 << 20, fail_text("Is a directory")},
           Case{dir.path() / "missing", 1 << 20, fail_text("No such file or directory")},
           Case{"/proc/self/maps", 16, fail_text("larger than 16 bytes")},  // its size says 0
       }) {
    EXPECT_EQ(read_data_file(c.path, c.max_bytes), c.read) << c.path;
  }
  const Result<std::string> maps = read_data_file("/proc/self/maps", 1 << 20);
  ASSERT_TRUE(maps.has_value()) << maps.error();
  EXPECT_NE(maps->find("[stack]"), std::string::npos);
}

}  // namespace
}  // namespace k7::platform
