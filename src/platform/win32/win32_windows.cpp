#include "platform/win32/win32_windows.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/win32/win32_error.h"

namespace k7::platform::win32 {
namespace {

HWND hwnd(WindowHandle window) {
  return static_cast<HWND>(window);
}

std::u16string read_title(HWND window) {
  int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring buffer(std::size_t(length) + 1, L'\0');
  int copied = GetWindowTextW(window, buffer.data(), length + 1);
  if (copied <= 0) return {};
  return std::u16string(buffer.begin(), buffer.begin() + copied);
}

BOOL CALLBACK collect_window(HWND window, LPARAM context) {
  TopLevelWindow info;
  info.handle = window;
  info.title = read_title(window);
  info.visible = IsWindowVisible(window) != FALSE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  info.pid = pid;
  RECT client;
  info.client_rect_readable = GetClientRect(window, &client) != FALSE;
  info.child_style = (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) != 0;
  info.tool_window_style = (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
  reinterpret_cast<std::vector<TopLevelWindow>*>(context)->push_back(std::move(info));
  return TRUE;
}

}  // namespace

std::expected<std::vector<TopLevelWindow>, std::string> list_top_level_windows() {
  std::vector<TopLevelWindow> windows;
  SetLastError(ERROR_SUCCESS);
  // The callback never stops the walk, so FALSE with an error code set is a failure of the enumeration itself
  // (an empty enumeration may also answer FALSE).
  if (!EnumChildWindows(GetDesktopWindow(), collect_window, reinterpret_cast<LPARAM>(&windows)) &&
      GetLastError() != ERROR_SUCCESS) {
    return std::unexpected(last_error_text());
  }
  return windows;
}

bool passes_window_walk_filters(const TopLevelWindow& window, std::uint32_t own_pid) {
  return window.visible && window.pid != own_pid && window.client_rect_readable && !window.child_style &&
         !window.tool_window_style;
}

std::optional<WindowHandle> find_window_by_title(std::u16string_view title) {
  std::wstring text(title.begin(), title.end());
  HWND window = FindWindowW(nullptr, text.c_str());
  return window ? std::optional<WindowHandle>(window) : std::nullopt;
}

std::expected<Rect, std::string> window_rect(WindowHandle window) {
  RECT r;
  if (!GetWindowRect(hwnd(window), &r)) return std::unexpected(last_error_text());
  return Rect{r.left, r.top, r.right, r.bottom};
}

std::uint32_t extent(std::int32_t low, std::int32_t high) {
  std::int64_t difference = std::int64_t(high) - low;
  return std::uint32_t(std::clamp<std::int64_t>(difference, 0, std::numeric_limits<std::int32_t>::max()));
}

std::optional<ClientArea> client_area(WindowHandle window) {
  RECT client;
  if (!GetClientRect(hwnd(window), &client)) return std::nullopt;
  POINT origin{0, 0};
  if (!ClientToScreen(hwnd(window), &origin)) return std::nullopt;
  return ClientArea{origin.x, origin.y, extent(client.left, client.right), extent(client.top, client.bottom)};
}

OverlayInsets overlay_client_rect(WindowHandle window) {
  RECT outer, client;
  if (!GetWindowRect(hwnd(window), &outer) || !GetClientRect(hwnd(window), &client)) return {};
  POINT origin{0, 0};
  ClientToScreen(hwnd(window), &origin);
  return OverlayInsets{origin.x - outer.left, origin.y - outer.top, client.right, client.bottom};
}

std::expected<void, std::string> place_window_topmost(WindowHandle window, std::int32_t x, std::int32_t y,
                                                      std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
  if (!SetWindowPos(hwnd(window), HWND_TOPMOST, x, y, int(std::min(width, kMax)), int(std::min(height, kMax)),
                    SWP_SHOWWINDOW | SWP_NOACTIVATE)) {
    return std::unexpected(last_error_text());
  }
  return {};
}

std::expected<std::array<std::int32_t, 2>, std::string> cursor_position() {
  POINT point;
  if (!GetCursorPos(&point)) return std::unexpected("GetCursorPos: " + last_error_text());
  return std::array<std::int32_t, 2>{point.x, point.y};
}

}  // namespace k7::platform::win32
