#pragma once
// The fallback window grab: its own list of top-level windows, and one window's pixels.
#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "platform/window_system.h"
#include "util/result.h"

namespace k7::platform {

struct GrabbableWindow {
  WindowId id = 0;
  std::string title;  // UTF-8
  std::int32_t x = 0;  // the window's position on the screen
  std::int32_t y = 0;
};

class WindowGrabber {
 public:
  virtual ~WindowGrabber() = default;
  // The windows the grabber can grab, in its own order.
  virtual Result<std::vector<GrabbableWindow>> windows() = 0;
  // The window's pixels as 8-bit RGBA, rows without padding.
  virtual Result<image::Rgba8> grab(const GrabbableWindow& window) = 0;
};

}  // namespace k7::platform
