#pragma once
// The overlay's own window, as the commands that place and measure it need it.
#include <cstdint>

#include "platform/window_system.h"
#include "util/result.h"

namespace k7::platform {

// A rectangle on the screen in physical pixels.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Where the client area sits inside the window rectangle, and its size, in physical pixels.
struct ClientInsets {
  std::int32_t left_inset = 0;  // client origin x minus the window rectangle's left edge
  std::int32_t top_inset = 0;   // client origin y minus the window rectangle's top edge
  std::int32_t client_width = 0;
  std::int32_t client_height = 0;
};

class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  // The native window handle (HWND on Windows, the X window id on X11); failure: the shell's error text.
  virtual Result<std::uintptr_t> native_handle() = 0;
  // The window rectangle and client area as the system sees them now; failure: why they cannot be read.
  virtual Result<ClientInsets> client_insets() = 0;
  // Shows the window, topmost, with its rectangle exactly over `rect`, without taking the focus.
  // Failure: the system's message.
  virtual Status place_topmost(const ScreenRect& rect) = 0;
  // From now on keeps the window stacked above the game's top-level window `game`, as long as the window is
  // kept on top: raises it now when `game` stands above it, and again whenever `game` is restacked above it.
  // Naming the window it already follows does nothing; another window replaces it. Where it cannot raise
  // itself it stays where it is (the next window named tries again).
  virtual void stay_above(WindowId game) = 0;
};

}  // namespace k7::platform
