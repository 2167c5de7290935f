// The window walk and geometry, the overlay's own window and the cursor.
#include <limits>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace k7::platform::win32 {
namespace {

// Returns the empty title when the window reports no length or copies nothing; only a strict
// decoding failure becomes an error.
Result<std::string> read_title(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return std::string();
  // One extra unit for the terminating null that GetWindowTextW writes.
  std::wstring buffer(std::size_t(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, buffer.data(), length + 1);
  if (copied <= 0) return std::string();
  // The view is capped at the length the buffer was sized for.
  return to_utf8_strict(std::wstring_view(buffer.data(), std::size_t(std::min(copied, length))));
}

// Called once per window by EnumChildWindows; `context` is the vector from top_level_windows, and
// returning TRUE keeps the walk going.
BOOL CALLBACK collect_window(HWND window, LPARAM context) {
  TopLevelWindow info;
  info.id = id_of(window);
  info.visible = IsWindowVisible(window) != FALSE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  info.owner_process = pid;
  RECT client;
  info.client_rect_readable = GetClientRect(window, &client) != FALSE;
  info.child_style = (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) != 0;
  info.tool_window = (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
  // A title that fails decoding is stored as an error in the record, not dropped, so callers such
  // as the grabber decide whether to skip it.
  info.title = read_title(window);
  reinterpret_cast<std::vector<TopLevelWindow>*>(context)->push_back(std::move(info));
  return TRUE;
}

}  // namespace

// --- Win32WindowSystem ---------------------------------------------------------------------------------------

std::uint32_t Win32WindowSystem::own_process_id() {
  return GetCurrentProcessId();
}

Result<std::vector<TopLevelWindow>> Win32WindowSystem::top_level_windows() {
  std::vector<TopLevelWindow> windows;
  // The last error is cleared first, so a stale code is not mistaken for a failure of this
  // enumeration.
  SetLastError(ERROR_SUCCESS);
  // The callback never stops the walk, so FALSE with an error code set is a failure of the enumeration itself
  // (an empty enumeration may also answer FALSE).
  if (!EnumChildWindows(GetDesktopWindow(), collect_window, reinterpret_cast<LPARAM>(&windows)) &&
      GetLastError() != ERROR_SUCCESS) {
    return fail_text(last_error_text());
  }
  return windows;
}

std::optional<WindowId> Win32WindowSystem::find_window_by_title(std::string_view title) {
  const std::wstring text = to_utf16(title);
  HWND window = FindWindowW(nullptr, text.c_str());
  return window ? std::optional<WindowId>(id_of(window)) : std::nullopt;
}

Result<std::string> Win32WindowSystem::window_title(WindowId window) {
  // IsWindow comes first because read_title gives an invalid handle the empty title; a stale id
  // therefore yields the text of ERROR_INVALID_WINDOW_HANDLE.
  if (!IsWindow(hwnd_of(window))) return fail_text(system_error_text(ERROR_INVALID_WINDOW_HANDLE));
  return read_title(hwnd_of(window));
}

bool Win32WindowSystem::window_in_view(WindowId window) {
  const HWND w = hwnd_of(window);
  return IsWindow(w) && IsWindowVisible(w) && !IsIconic(w);
}

Result<Rect> Win32WindowSystem::window_rect(WindowId window) {
  RECT r;
  if (!GetWindowRect(hwnd_of(window), &r)) return fail_text(last_error_text());
  return Rect{r.left, r.top, r.right, r.bottom};
}

Result<Rect> Win32WindowSystem::client_rect(WindowId window) {
  RECT r;
  if (!GetClientRect(hwnd_of(window), &r)) return fail_text(last_error_text());
  // GetClientRect always gives left and top as 0, so right and bottom are the client size.
  return Rect{r.left, r.top, r.right, r.bottom};
}

Result<Point> Win32WindowSystem::client_to_screen(WindowId window, Point client_point) {
  POINT p{client_point.x, client_point.y};
  if (!ClientToScreen(hwnd_of(window), &p)) return fail_text(last_error_text());
  return Point{p.x, p.y};
}

// --- Win32OverlayWindow --------------------------------------------------------------------------------------

Result<std::uintptr_t> Win32OverlayWindow::native_handle() {
  return reinterpret_cast<std::uintptr_t>(hwnd_);
}

Result<ClientInsets> Win32OverlayWindow::client_insets() {
  HWND window = static_cast<HWND>(hwnd_);
  RECT outer, client;
  POINT origin{0, 0};
  // All three queries must succeed; any failure reports the last error's text.
  if (!GetWindowRect(window, &outer) || !GetClientRect(window, &client) || !ClientToScreen(window, &origin)) {
    return fail_text(last_error_text());
  }
  // The client origin minus the window's corner is the frame: a window at (100, 50) with its
  // client origin at (108, 81) gives insets 8 and 31, plus the client width and height.
  return ClientInsets{origin.x - outer.left, origin.y - outer.top, client.right, client.bottom};
}

Status Win32OverlayWindow::place_topmost(const ScreenRect& rect) {
  // Width and height are clamped to the int32 maximum, so the int cast cannot turn them negative;
  // 3,000,000,000 becomes 2,147,483,647.
  constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
  if (!SetWindowPos(static_cast<HWND>(hwnd_), HWND_TOPMOST, rect.x, rect.y, int(std::min(rect.width, kMax)),
                    int(std::min(rect.height, kMax)), SWP_SHOWWINDOW | SWP_NOACTIVATE)) {
    return fail_text(last_error_text());
  }
  return {};
}

void Win32OverlayWindow::stay_above(WindowId game) {
  // Acts only when the game window changes; repeated calls for the same game skip SetWindowPos.
  // Because game_ starts at 0, a first call with id 0 also does nothing.
  if (game == game_) return;
  game_ = game;
  // Re-inserting at HWND_TOPMOST without move, size or activation lifts the overlay above a newer
  // topmost game window.
  SetWindowPos(static_cast<HWND>(hwnd_), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// --- Win32Cursor ---------------------------------------------------------------------------------------------

Result<std::array<std::int32_t, 2>> Win32Cursor::position() {
  POINT point;
  // The system's text is prefixed with the function name.
  if (!GetCursorPos(&point)) return fail("GetCursorPos: {}", last_error_text());
  return std::array<std::int32_t, 2>{point.x, point.y};
}

}  // namespace k7::platform::win32
