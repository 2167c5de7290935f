#pragma once
// The platform objects a command may use, composed once by the program's main (or a test fixture).
#include "platform/app_control.h"
#include "platform/capture_service.h"
#include "platform/cursor.h"
#include "platform/window_grabber.h"
#include "platform/window_system.h"

namespace k7::platform {

class OverlayWindow;  // the overlay's own window (platform/overlay_window.h), absent when headless

struct Services {
  Cursor& cursor;
  AppControl& app;
  WindowSystem& windows;
  CaptureService& capture;
  WindowGrabber& grabber;
};

}  // namespace k7::platform
