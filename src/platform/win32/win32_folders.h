#pragma once
// The per-user folders the overlay uses: the roaming application-data folder (its application folder lives
// inside it) and the temporary folder (capture files).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace k7::platform::win32 {

// SHGetKnownFolderPath(FOLDERID_RoamingAppData). Error: the system's text for the failed query.
std::expected<std::filesystem::path, std::string> roaming_app_data_folder();

// The per-user application folder: `identifier` inside the roaming application-data folder (not created here).
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// GetTempPathW, without its trailing separator. Error: the system's error text.
std::expected<std::filesystem::path, std::string> temp_folder();

}  // namespace k7::platform::win32
