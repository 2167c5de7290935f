#pragma once
#include <filesystem>

#include "util/result.h"

namespace k7::platform {

// The application's event loop and its per-user folders.
class AppControl {
 public:
  virtual ~AppControl() = default;
  // Asks the event loop to exit with `code`; false when the loop is already gone.
  virtual bool request_exit(int code) = 0;
  // Runs the exit clean-up and ends the process at once.
  [[noreturn]] virtual void exit_now(int code) = 0;
  // The per-user application folder (named after the application identifier); fails when it cannot be resolved.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
};

}  // namespace k7::platform
