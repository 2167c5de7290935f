#pragma once
// The desktop's top-level windows: the walk with the data its filters need, lookup by exact title, and geometry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace k7::platform {

// A native window handle (an HWND on Windows, an XID on X11).
using WindowId = std::uint64_t;

// A rectangle in pixels, edges as the system reports them (right and bottom exclusive).
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// One top-level window as the walk reports it, in the system's order.
struct TopLevelWindow {
  WindowId id = 0;
  bool visible = false;
  std::uint32_t owner_process = 0;     // 0 when the owner is unknown
  bool client_rect_readable = false;
  bool child_style = false;            // WS_CHILD on Windows
  bool tool_window = false;            // WS_EX_TOOLWINDOW on Windows, a utility/dock/menu type on X11
  Result<std::string> title = std::string();  // UTF-8; an error when the title cannot be read or decoded
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The process the overlay runs in: its own windows are never the game.
  virtual std::uint32_t own_process_id() = 0;
  // Every top-level window; fails (with the system's text) when the enumeration itself fails.
  virtual Result<std::vector<TopLevelWindow>> top_level_windows() = 0;
  // The top-level window whose title is exactly `title` (FindWindowW with no class name).
  virtual std::optional<WindowId> find_window_by_title(std::string_view title) = 0;
  // The window's title (UTF-8), read afresh.
  virtual Result<std::string> window_title(WindowId window) = 0;
  // Whether the window shows on the screen now: it exists, is shown (mapped) and is not minimised. A window
  // out of view sends no frames, so the picture a capture last got of it is no longer what the player sees.
  virtual bool window_in_view(WindowId window) = 0;
  // The window's outer rectangle in screen coordinates.
  virtual Result<Rect> window_rect(WindowId window) = 0;
  // The client rectangle, origin (0, 0).
  virtual Result<Rect> client_rect(WindowId window) = 0;
  // A point of the client area in screen coordinates.
  virtual Result<Point> client_to_screen(WindowId window, Point client_point) = 0;
};

}  // namespace k7::platform
