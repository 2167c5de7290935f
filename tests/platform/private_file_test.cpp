/*
 * Tests write_file_privately: writing to a path where a symlink was planted replaces the link with
 * a new 0600 file holding the bytes, leaves the link's target alone and leaves no temporary
 * behind, while a write that fails leaves the folder as it was. The fixture creates a folder named
 * after the process id before each test and removes it afterwards.
 */
#include "platform/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace k7::platform {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct PrivateFile : ::testing::Test {
  // The process id keeps test processes that run at the same time out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("k7-private-file-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(PrivateFile, ReplacesAPlantedLinkWithoutWritingThroughIt) {
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  const fs::path target = dir / "k7-capture-1.png";
  fs::create_symlink(victim, target);

  const std::uint8_t bytes[] = {'p', 'n', 'g'};
  ASSERT_TRUE(write_file_privately(target, bytes));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(contents(target), "png");
  EXPECT_EQ(contents(victim), "keep");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the victim and the new target remain; a leftover temporary would make three entries.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // no temporary left
}

TEST_F(PrivateFile, FailureLeavesNothingBehind) {
  const std::uint8_t bytes[] = {1};
  auto missing = write_file_privately(dir / "no-such-folder" / "f.png", bytes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  // The write fails because the final rename cannot replace a folder; a count of 1 shows nothing
  // else was left in the folder.
  fs::create_directory(dir / "taken");  // a folder cannot be renamed over
  ASSERT_FALSE(write_file_privately(dir / "taken", bytes));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace k7::platform
