#pragma once
// Every platform service as a fake, composed into one `Services` (for tests and benchmarks).
#include "platform/fake/fake_basics.h"
#include "platform/fake/fake_desktop.h"
#include "platform/services.h"

namespace k7::platform::fake {

struct FakeServices {
  FakeCursor cursor;
  FakeAppControl app;
  FakeDesktop desktop;
  FakeCaptureService capture{desktop};
  FakeWindowGrabber grabber{desktop};
  Services services{cursor, app, desktop, capture, grabber};
};

}  // namespace k7::platform::fake
