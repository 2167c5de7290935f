#include "platform/win32/win32_error.h"

#include <windows.h>

#include <cstdio>

namespace k7::platform::win32 {

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

namespace {

std::string message_with_code(DWORD message_id, HRESULT code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      message_id, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view message(buffer ? buffer : L"", buffer ? length : 0);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  std::string text = message.empty() ? "Unknown error" : to_utf8(message);
  LocalFree(buffer);
  char hresult[16];
  std::snprintf(hresult, sizeof hresult, "0x%08X", unsigned(code));
  return text + " (" + hresult + ")";
}

}  // namespace

std::string system_error_text(std::uint32_t code) {
  return message_with_code(code, HRESULT_FROM_WIN32(code));
}

std::string hresult_text(std::int32_t hresult) {
  return message_with_code(DWORD(hresult), hresult);
}

std::string last_error_text() {
  return system_error_text(GetLastError());
}

}  // namespace k7::platform::win32
