/*
 * Finds the per-user folders: the roaming application-data folder through the shell's known-folder
 * query, the application folder named inside it, and the temporary folder from GetTempPathW with
 * its trailing separators removed.
 */
#include "platform/win32/win32_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/win32_error.h"

namespace k7::platform::win32 {

Result<std::filesystem::path> roaming_app_data_folder() {
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
  Result<std::filesystem::path> out =
      SUCCEEDED(result) ? Result<std::filesystem::path>(std::filesystem::path(path)) : fail_text(hresult_text(result));
  // Runs on both branches, because the known-folder buffer must be freed whether the query
  // succeeds or not.
  CoTaskMemFree(path);
  return out;
}

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  // K7_TRY passes the folder query's error on unchanged; the UTF-8 identifier is converted so that
  // non-ASCII names survive.
  return K7_TRY(roaming_app_data_folder()) / std::filesystem::path(to_utf16(identifier));
}

Result<std::filesystem::path> temp_folder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  DWORD length = GetTempPathW(DWORD(buffer.size()), buffer.data());
  // A buffer that is too small makes GetTempPathW return the size it needs, so one retry at that
  // size suffices.
  if (length > buffer.size()) {
    buffer.resize(length);
    length = GetTempPathW(DWORD(buffer.size()), buffer.data());
  }
  if (length == 0 || length > buffer.size()) return fail_text(last_error_text());
  buffer.resize(length);
  while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
  return std::filesystem::path(buffer);
}

}  // namespace k7::platform::win32
