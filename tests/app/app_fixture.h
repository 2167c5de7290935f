#pragma once
// An AppState with the fake platform, for running commands in tests.
#include <string>

#include "app/command.h"
#include "platform/fake/fake_basics.h"
#include "platform/fake/fake_desktop.h"

namespace k7::app::test {

struct AppFixture {
  platform::fake::FakeCursor cursor;
  platform::fake::FakeAppControl app;
  platform::fake::FakeDesktop desktop;
  platform::fake::FakeCaptureService capture{desktop};
  platform::fake::FakeWindowGrabber grabber{desktop};
  platform::Services services{cursor, app, desktop, capture, grabber};
  AppState state;
  CommandContext ctx{state, services, nullptr};

  // The reply of a command, or "<not found>" when the name is not in the table.
  std::optional<CommandReply> call(std::string_view name, std::string_view args = "{}") {
    return dispatch_command(name, args, ctx);
  }
};

}  // namespace k7::app::test
