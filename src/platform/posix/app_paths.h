#pragma once
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace k7::platform::posix {

// The per-user application folder: $XDG_CONFIG_HOME/<identifier>, else ~/.config/<identifier>.
// Fails when neither XDG_CONFIG_HOME nor HOME gives an absolute folder.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

}  // namespace k7::platform::posix
