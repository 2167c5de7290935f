/*
 * Gives a headless run a desktop without windows, made wholly of fake platform objects that answer
 * from one shared fake desktop.
 */
#include "headless_desktop.h"

#include "platform/fake/fake_basics.h"
#include "platform/fake/fake_desktop.h"

namespace k7::tools {
namespace {

class EmptyDesktop final : public HeadlessDesktop {
 public:
  platform::Cursor& cursor() override { return cursor_; }
  platform::WindowSystem& windows() override { return desktop_; }
  platform::CaptureService& capture() override { return capture_; }
  platform::WindowGrabber& grabber() override { return grabber_; }

 private:
  platform::fake::FakeCursor cursor_;
  platform::fake::FakeDesktop desktop_;
  // Declared after desktop_, so the fake capture and grabber are constructed with a desktop that
  // already exists.
  platform::fake::FakeCaptureService capture_{desktop_};
  platform::fake::FakeWindowGrabber grabber_{desktop_};
};

}  // namespace

std::unique_ptr<HeadlessDesktop> make_empty_desktop() { return std::make_unique<EmptyDesktop>(); }

}  // namespace k7::tools
