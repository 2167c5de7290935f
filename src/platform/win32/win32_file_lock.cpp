// FileLock on Windows: LockFileEx on the first byte of the lock file, released before the handle is closed
// (the system releases the locks of a closed handle only "when resources allow").
#include <windows.h>

#include "platform/file_lock.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_owner_only.h"

namespace k7::platform {

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  win32::OwnerOnlyDescriptor owner_only;
  K7_TRY(owner_only.init());
  // FILE_FLAG_OPEN_REPARSE_POINT: a link planted under the name is opened itself, never what it names, and is
  // refused below.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            owner_only.attributes(), OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail_text(win32::last_error_text());
  FileLock lock{std::intptr_t(file)};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return fail_text(win32::last_error_text());
  if (GetFileType(file) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    return fail_text("not a regular file");
  OVERLAPPED at{};  // offset 0
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return fail_text(win32::last_error_text());
  return lock;
}

FileLock::~FileLock() {
  if (handle_ == kNone) return;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  UnlockFileEx(file, 0, 1, 0, &at);  // fails harmlessly when acquire stopped before the lock was taken
  CloseHandle(file);
}

}  // namespace k7::platform
