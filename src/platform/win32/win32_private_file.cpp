// write_file_privately on Windows: a fresh file whose only access entry is this user's, renamed over the name.
#include <windows.h>

#include <random>
#include <string>

#include "platform/private_file.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_folders.h"
#include "platform/win32/win32_owner_only.h"

namespace k7::platform {
namespace {

using win32::last_error_text;

// "." and 16 random hexadecimal digits.
std::wstring random_suffix() {
  std::random_device random;
  const std::uint64_t bits = std::uint64_t(random()) << 32 | random();
  std::wstring text = L".";
  for (int shift = 60; shift >= 0; shift -= 4) text += L"0123456789abcdef"[(bits >> shift) & 0xF];
  return text;
}

}  // namespace

Status write_file_privately(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  win32::OwnerOnlyDescriptor owner_only;
  K7_TRY(owner_only.init());

  // CREATE_NEW never opens what already has the name (a file or a link), so a new name is tried instead.
  const std::filesystem::path folder = path.parent_path();
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = (folder / (L"." + path.filename().wstring() + random_suffix())).wstring();
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, owner_only.attributes(), CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  if (file == INVALID_HANDLE_VALUE) return fail_text(last_error_text());

  auto give_up = [&](DWORD error) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DeleteFileW(temporary.c_str());
    return fail_text(win32::system_error_text(error));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return give_up(GetLastError());
    done += written;
  }
  // On the disk before it takes the name: renamed first, a crash could leave the name on an empty file.
  if (!FlushFileBuffers(file)) return give_up(GetLastError());
  const BOOL closed = CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  if (!closed) return give_up(GetLastError());
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return give_up(GetLastError());
  return {};
}

std::expected<std::filesystem::path, TemporaryFolderError> temporary_folder() {
  Result<std::filesystem::path> folder = win32::temp_folder();
  if (!folder) return std::unexpected(TemporaryFolderError{{}, folder.error()});
  std::error_code ec;
  const bool is_folder = std::filesystem::is_directory(*folder, ec);
  if (ec) return std::unexpected(TemporaryFolderError{*folder, ec.message()});
  if (!is_folder) return std::unexpected(TemporaryFolderError{*folder, "not a folder"});
  return *folder;
}

}  // namespace k7::platform
