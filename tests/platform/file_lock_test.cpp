/*
 * Checks FileLock::acquire: a lock it creates is a file of mode 0600, a second acquire waits until
 * the first holder lets go, and a lock path that is a symlink, a dangling link, a FIFO or a folder
 * fails at once with the error text shown.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "paragon/temp_dir.h"
#include "platform/second_lock_holder.h"

namespace k7::platform {
namespace {

namespace fs = std::filesystem;
using k7::test::TempDir;

TEST(FileLock, ASecondHolderWaitsUntilTheFirstLetsGo) {
  TempDir dir;
  const fs::path path = dir.path() / "store.lock";
  // Kept in an optional so the shared helper can reset it, which lets go of the lock.
  std::optional<Result<FileLock>> first = FileLock::acquire(path);
  ASSERT_TRUE(first->has_value()) << first->error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  test::expect_a_second_holder_waits(first, path);
}

TEST(FileLock, ALockFileThatIsNoPlainFileIsRefusedAtOnce) {
  TempDir dir;
  const std::string victim = dir.write("victim", "keep");
  fs::create_symlink(victim, dir.path() / "link.lock");
  fs::create_symlink(dir.path() / "nothing", dir.path() / "dangling.lock");
  ASSERT_EQ(mkfifo((dir.path() / "fifo.lock").c_str(), 0600), 0);
  // Both links fail with the text for ELOOP, so the final link is not followed, and the next check
  // shows the dangling link's target was not created.
  EXPECT_EQ(FileLock::acquire(dir.path() / "link.lock").error(), "Too many levels of symbolic links");
  EXPECT_EQ(FileLock::acquire(dir.path() / "dangling.lock").error(), "Too many levels of symbolic links");
  EXPECT_FALSE(fs::exists(dir.path() / "nothing"));
  // A FIFO gets its own message, not a system error text.
  EXPECT_EQ(FileLock::acquire(dir.path() / "fifo.lock").error(), "not a regular file");
  EXPECT_EQ(FileLock::acquire(dir.path()).error(), "Is a directory");
}

}  // namespace
}  // namespace k7::platform
