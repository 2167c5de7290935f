#pragma once
// What every platform's file lock does: while one holder keeps the lock, a second acquire (another open of the
// file, which waits as another process would) waits until the first lets go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/file_lock.h"

namespace k7::platform::test {

// `first` holds the lock on `path`; it is let go of here.
inline void expect_a_second_holder_waits(std::optional<Result<FileLock>>& first, const std::filesystem::path& path) {
  ASSERT_TRUE(first && first->has_value()) << (first ? first->error() : "no first holder");
  std::atomic<bool> second_holds = false;
  std::thread second([&] {
    Result<FileLock> lock = FileLock::acquire(path);
    EXPECT_TRUE(lock.has_value());
    second_holds = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_holds) << "the lock was taken twice";
  first.reset();
  second.join();
  EXPECT_TRUE(second_holds);
}

}  // namespace k7::platform::test
