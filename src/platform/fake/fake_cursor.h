/*
 * Holds one scripted answer, a position or an error, behind a mutex so a test can change it while
 * another thread reads it; the answer starts at (0, 0).
 */
#pragma once
#include <array>
#include <cstdint>
#include <mutex>

#include "platform/cursor.h"

namespace k7::platform::fake {

// A cursor whose answer the test sets.
class FakeCursor final : public Cursor {
 public:
  void set(Result<std::array<std::int32_t, 2>> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  Result<std::array<std::int32_t, 2>> position() override {
    std::lock_guard lock(mutex_);
    return answer_;
  }

 private:
  std::mutex mutex_;
  Result<std::array<std::int32_t, 2>> answer_ = std::array<std::int32_t, 2>{0, 0};
};

}  // namespace k7::platform::fake
