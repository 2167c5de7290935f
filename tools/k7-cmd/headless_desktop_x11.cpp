#include "headless_desktop.h"

#include "platform/x11/x11_platform.h"

namespace k7::tools {
namespace {

class X11Desktop final : public HeadlessDesktop {
 public:
  explicit X11Desktop(platform::x11::Connection connection)
      : connection_(std::move(connection)), cursor_(connection_), windows_(connection_), grabber_(connection_),
        capture_(connection_.name()) {}
  platform::Cursor& cursor() override { return cursor_; }
  platform::WindowSystem& windows() override { return windows_; }
  platform::CaptureService& capture() override { return capture_; }
  platform::WindowGrabber& grabber() override { return grabber_; }

 private:
  platform::x11::Connection connection_;
  platform::x11::X11Cursor cursor_;
  platform::x11::X11WindowSystem windows_;
  platform::x11::X11WindowGrabber grabber_;
  platform::x11::X11CaptureService capture_;
};

}  // namespace

std::unique_ptr<HeadlessDesktop> make_headless_desktop() {
  auto connection = platform::x11::Connection::open();
  if (!connection) return make_empty_desktop();
  return std::make_unique<X11Desktop>(std::move(*connection));
}

}  // namespace k7::tools
