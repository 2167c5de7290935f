#pragma once
// An AppState with the fake platform, for running commands in tests.
#include <string>

#include "app/command.h"
#include "platform/fake/fake_basics.h"

namespace k7::app::test {

struct AppFixture {
  platform::fake::FakeCursor cursor;
  platform::fake::FakeAppControl app;
  platform::Services services{cursor, app};
  AppState state;
  CommandContext ctx{state, services, nullptr};

  // The reply of a command, or "<not found>" when the name is not in the table.
  std::optional<CommandReply> call(std::string_view name, std::string_view args = "{}") {
    return dispatch_command(name, args, ctx);
  }
};

}  // namespace k7::app::test
