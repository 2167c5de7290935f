#pragma once
// Win32 window facilities of the overlay: the walk over the desktop's top-level windows with the game-window
// filters, the lookup by exact title, window and client geometry, placing the overlay over the game, and the
// cursor position. Plain records; errors are one line of text (std::expected<T, std::string>, i.e.
// Result<T>).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k7::platform::win32 {

using WindowHandle = void*;  // an HWND

struct TopLevelWindow {
  WindowHandle handle = nullptr;
  // The title's UTF-16 units as read: GetWindowTextLengthW 0, or GetWindowTextW copying nothing, gives the
  // empty title. The units are not checked here: decoding them strictly (and skipping the window when that
  // fails) is the caller's title-read step.
  std::u16string title;
  bool visible = false;               // IsWindowVisible
  std::uint32_t pid = 0;              // owning process (GetWindowThreadProcessId)
  bool client_rect_readable = false;  // GetClientRect succeeded
  bool child_style = false;           // WS_CHILD in the style
  bool tool_window_style = false;     // WS_EX_TOOLWINDOW in the extended style
};

// Every window that EnumChildWindows(GetDesktopWindow()) reports (children of top-level windows included), in
// its order. Error: the system's error text when the enumeration itself fails.
std::expected<std::vector<TopLevelWindow>, std::string> list_top_level_windows();

// The walk's filters: visible, not of the process `own_pid`, client rectangle readable, no WS_CHILD, no
// WS_EX_TOOLWINDOW. A minimised window passes.
bool passes_window_walk_filters(const TopLevelWindow& window, std::uint32_t own_pid);

// FindWindowW with no class name and this exact title.
std::optional<WindowHandle> find_window_by_title(std::u16string_view title);

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

// The part of the screen covered by a window's client area.
struct ClientArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const ClientArea&) const = default;
};

struct OverlayInsets {
  std::int32_t left_inset = 0, top_inset = 0, client_width = 0, client_height = 0;
  bool operator==(const OverlayInsets&) const = default;
};

// GetWindowRect in screen coordinates. Error: the system's error text.
std::expected<Rect, std::string> window_rect(WindowHandle window);

// right − left (or bottom − top) saturated at the limits of i32 and raised to 0 when negative.
std::uint32_t extent(std::int32_t low, std::int32_t high);

// GetClientRect and ClientToScreen of (0, 0); absent when either fails.
std::optional<ClientArea> client_area(WindowHandle window);

// The client insets of the overlay's own window against its window rectangle; all zero when GetWindowRect or
// GetClientRect fails.
OverlayInsets overlay_client_rect(WindowHandle window);

// SetWindowPos to HWND_TOPMOST at this screen rectangle with SWP_SHOWWINDOW | SWP_NOACTIVATE: shown, topmost,
// moved and sized in one call without taking the focus. Error: the last Windows error as system_error_text.
std::expected<void, std::string> place_window_topmost(WindowHandle window, std::int32_t x, std::int32_t y,
                                                      std::uint32_t width, std::uint32_t height);

// GetCursorPos in physical screen pixels. Error: "GetCursorPos: {}" with the last Windows error.
std::expected<std::array<std::int32_t, 2>, std::string> cursor_position();

}  // namespace k7::platform::win32
