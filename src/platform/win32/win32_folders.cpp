#include "platform/win32/win32_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/win32_error.h"

namespace k7::platform::win32 {

std::expected<std::filesystem::path, std::string> roaming_app_data_folder() {
  wchar_t* path = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
  std::expected<std::filesystem::path, std::string> out =
      SUCCEEDED(result) ? std::expected<std::filesystem::path, std::string>(std::filesystem::path(path))
                        : std::unexpected(hresult_text(result));
  CoTaskMemFree(path);
  return out;
}

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
  auto roaming = roaming_app_data_folder();
  if (!roaming) return roaming;
  return *roaming / std::filesystem::path(identifier.begin(), identifier.end());
}

std::expected<std::filesystem::path, std::string> temp_folder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  DWORD length = GetTempPathW(DWORD(buffer.size()), buffer.data());
  if (length > buffer.size()) {
    buffer.resize(length);
    length = GetTempPathW(DWORD(buffer.size()), buffer.data());
  }
  if (length == 0 || length > buffer.size()) return std::unexpected(last_error_text());
  buffer.resize(length);
  while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
  return std::filesystem::path(buffer);
}

}  // namespace k7::platform::win32
