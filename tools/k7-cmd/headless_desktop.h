#pragma once
// The desktop of a headless run: the X server's windows, capture, grab and cursor when it has one, else an empty
// fake desktop. CMake compiles the X11 variant only into builds with the Linux platform layer.
#include <memory>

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
};

std::unique_ptr<HeadlessDesktop> make_headless_desktop();
// A desktop without windows (and a cursor at 0, 0).
std::unique_ptr<HeadlessDesktop> make_empty_desktop();

}  // namespace k7::tools
