#pragma once
// The fallback window grab: the windows it can grab, and one window's client-area pixels read back from the
// screen with BitBlt (exact for an uncovered window; a covered part shows what covers it).
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "image/image.h"
#include "platform/win32/win32_windows.h"

namespace k7::platform::win32 {

struct GrabWindow {
  WindowHandle handle = nullptr;
  std::u16string title;  // UTF-16 units as read (see TopLevelWindow)
  std::int32_t x = 0;    // screen position of the client area, which is what grab_window returns
  std::int32_t y = 0;
};

// The grabbable windows in the walk's order: visible, not minimised, not a child or tool window, client area
// readable. Error: the system's error text of the enumeration.
std::expected<std::vector<GrabWindow>, std::string> list_grab_windows();

// The window's client area as 8-bit RGBA (alpha 255), rows top to bottom without padding.
std::expected<image::Rgba8, std::string> grab_window(WindowHandle window);

}  // namespace k7::platform::win32
