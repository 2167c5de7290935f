#include "headless_desktop.h"

#include "platform/x11/x11_platform.h"

namespace k7::tools {
namespace {

class X11Desktop final : public HeadlessDesktop {
 public:
  explicit X11Desktop(std::unique_ptr<platform::x11::Desktop> desktop) : desktop_(std::move(desktop)) {}
  platform::Cursor& cursor() override { return desktop_->cursor; }
  platform::WindowSystem& windows() override { return desktop_->windows; }
  platform::CaptureService& capture() override { return desktop_->capture; }
  platform::WindowGrabber& grabber() override { return desktop_->grabber; }

 private:
  std::unique_ptr<platform::x11::Desktop> desktop_;
};

}  // namespace

std::unique_ptr<HeadlessDesktop> make_headless_desktop() {
  auto desktop = platform::x11::Desktop::open();
  if (!desktop) return make_empty_desktop();
  return std::make_unique<X11Desktop>(std::move(*desktop));
}

}  // namespace k7::tools
