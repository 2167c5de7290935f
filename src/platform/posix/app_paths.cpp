/*
 * Picks the per-user configuration folder from XDG_CONFIG_HOME, else HOME plus ".config".
 */
#include "platform/posix/app_paths.h"

#include <cstdlib>

namespace k7::platform::posix {

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  namespace fs = std::filesystem;
  // A relative value, such as "cfg", is passed over just like an unset one.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / identifier;
  }
  if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) {
    return fs::path(home) / ".config" / identifier;
  }
  return fail_text("the per-user configuration folder is unknown (neither XDG_CONFIG_HOME nor HOME is set)");
}

}  // namespace k7::platform::posix
