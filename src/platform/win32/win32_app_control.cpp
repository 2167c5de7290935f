/*
 * Exit requests post WM_QUIT to the loop thread, an immediate exit first flushes C streams, and
 * the data folder comes from the stored identifier.
 */
#include <windows.h>

#include <cstdio>

#include "platform/win32/win32_folders.h"
#include "platform/win32/win32_platform.h"

namespace k7::platform::win32 {

bool Win32AppControl::request_exit(int code) {
  return PostThreadMessageW(loop_thread_, WM_QUIT, WPARAM(code), 0) != FALSE;
}

void Win32AppControl::exit_now(int code) {
  std::fflush(nullptr);
  ExitProcess(UINT(code));
}

Result<std::filesystem::path> Win32AppControl::app_data_dir() {
  return win32::app_data_dir(identifier_);
}

}  // namespace k7::platform::win32
