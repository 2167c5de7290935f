#pragma once
// Scriptable stand-ins for the cursor and the application's event loop.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/app_control.h"
#include "platform/cursor.h"

namespace k7::platform::fake {

class FakeCursor : public Cursor {
 public:
  Result<std::array<std::int32_t, 2>> position() override {
    if (error) return fail("GetCursorPos: {}", *error);
    return pos;
  }
  std::array<std::int32_t, 2> pos{0, 0};
  std::optional<std::string> error;
};

// Thrown by `exit_now` so tests can observe an immediate exit.
struct ImmediateExit {
  int code;
};

class FakeAppControl : public AppControl {
 public:
  bool request_exit(int code) override {
    if (!loop_running) return false;
    exit_code = code;
    return true;
  }
  [[noreturn]] void exit_now(int code) override { throw ImmediateExit{code}; }
  Result<std::filesystem::path> app_data_dir() override {
    if (!data_dir) return fail_text("the per-user application folder is unknown");
    return *data_dir;
  }

  bool loop_running = true;
  std::optional<int> exit_code;
  std::optional<std::filesystem::path> data_dir;
};

}  // namespace k7::platform::fake
