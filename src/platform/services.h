#pragma once
// The platform objects a command may use, composed once by the program's main (or a test fixture).
#include "platform/app_control.h"
#include "platform/cursor.h"

namespace k7::platform {

class OverlayWindow;  // the overlay's own window (platform/overlay_window.h), absent when headless

struct Services {
  Cursor& cursor;
  AppControl& app;
};

}  // namespace k7::platform
