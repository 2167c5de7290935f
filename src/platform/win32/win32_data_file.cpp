// read_data_file on Windows: the file opened for reading beside writers, required to be a file on a disk.
#include <windows.h>

#include <algorithm>

#include "platform/data_file.h"
#include "platform/win32/win32_error.h"

namespace k7::platform {
namespace {

using win32::last_error_text;

std::unexpected<std::string> too_large(std::size_t max_bytes) {
  return fail("larger than {} bytes", max_bytes);
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { CloseHandle(h_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

Result<std::string> read_data_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // FILE_SHARE_DELETE: a writer may rename a new file over this one while it is read (the alignment store). A
  // folder does not open without FILE_FLAG_BACKUP_SEMANTICS, and a pipe without a free instance fails at
  // once.
  HANDLE opened =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return fail_text(last_error_text());
  Handle file(opened);
  // A console, a device (NUL, COM1) or a pipe is not a file on a disk.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail_text("not a regular file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return fail_text(last_error_text());
  if (std::uint64_t(size.QuadPart) > max_bytes) return too_large(max_bytes);

  // The size is only a hint (the file may change while it is read): read until the end, one byte past the
  // bound.
  std::string bytes(std::size_t(size.QuadPart) + 1, '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done > max_bytes) return too_large(max_bytes);
      bytes.resize(std::min(max_bytes + 1, std::max<std::size_t>(2 * done, 1 << 16)));
    }
    const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(file.get(), bytes.data() + done, chunk, &n, nullptr)) return fail_text(last_error_text());
    if (n == 0) break;
    done += n;
  }
  if (done > max_bytes) return too_large(max_bytes);
  bytes.resize(done);
  return bytes;
}

}  // namespace k7::platform
