#pragma once
// The desktop of a headless run: the X server's windows, capture, grab and cursor when it has one. Builds
// with the Linux platform layer (the X11 variant) answer without a reachable X server with a desktop whose
// facilities all fail with "no X display is reachable (DISPLAY=...)"; other builds use an empty fake desktop.
#include <memory>
#include <optional>
#include <string>

#include "platform/capture_service.h"
#include "platform/cursor.h"
#include "platform/window_grabber.h"
#include "platform/window_system.h"

namespace k7::tools {

class HeadlessDesktop {
 public:
  virtual ~HeadlessDesktop() = default;
  virtual platform::Cursor& cursor() = 0;
  virtual platform::WindowSystem& windows() = 0;
  virtual platform::CaptureService& capture() = 0;
  virtual platform::WindowGrabber& grabber() = 0;
  // Why the desktop cannot be reached, when a facility was asked for since the last call; nothing otherwise.
  virtual std::optional<std::string> take_unreachable_use() { return std::nullopt; }
};

std::unique_ptr<HeadlessDesktop> make_headless_desktop();
// A desktop without windows (and a cursor at 0, 0).
std::unique_ptr<HeadlessDesktop> make_empty_desktop();

}  // namespace k7::tools
