#pragma once
// The per-user folders the overlay uses: the roaming application-data folder (its application folder lives
// inside it) and the temporary folder (capture files).
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace k7::platform::win32 {

// SHGetKnownFolderPath(FOLDERID_RoamingAppData). Error: the system's text for the failed query.
Result<std::filesystem::path> roaming_app_data_folder();

// The per-user application folder: `identifier` inside the roaming application-data folder (not created here).
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// GetTempPathW, without its trailing separator. Error: the system's error text.
Result<std::filesystem::path> temp_folder();

}  // namespace k7::platform::win32
