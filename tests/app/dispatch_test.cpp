/*
 * Checks that commands are looked up by exact name, that the fixture returns no reply at all for
 * an unknown name, and that get_data_paths, cursor_position and quit_app answer. quit_app either
 * records exit code 0 or, once the loop no longer runs, ends at once, which the fake platform
 * raises as ImmediateExit.
 */
#include <gtest/gtest.h>

#include "app/basic_commands.h"
#include "app_fixture.h"

namespace k7::app::test {
namespace {

TEST(Dispatch, UnknownOrCaseDifferentNamesAreNotHandled) {
  AppFixture f;
  // The names differ from real ones by case, a trailing space, emptiness, or being a prefix.
  for (const char* name : {"Quit_app", "quit_app ", "GET_DATA_PATHS", "", "detect"}) {
    EXPECT_FALSE(f.call(name).has_value()) << name;
  }
  EXPECT_FALSE(f.app.exit_code.has_value());
  EXPECT_EQ(command_not_found_text("Quit_app"), "Command Quit_app not found");
}

TEST(Dispatch, DataPathsUseTheBaseFolderWithoutTouchingIt) {
  // The base folder is only joined with the data subpaths: spaces are kept and the folder need not
  // exist.
  EXPECT_EQ(data_paths_reply("/nowhere/at all"),
            R"({"chromeRoot":"/nowhere/at all/data/k7-chrome","gameDataRoot":"/nowhere/at all/data/game-data"})");
  AppFixture f;
  // Unknown argument keys are ignored rather than refused.
  auto reply = f.call("get_data_paths", R"({"unknown":1})");
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_NE(reply->body.find("/data/k7-chrome\""), std::string::npos);
}

TEST(Dispatch, CursorPositionAndItsFailure) {
  AppFixture f;
  f.cursor.pos = {-1920, 37};
  auto ok = f.call("cursor_position");
  ASSERT_TRUE(ok && ok->ok);
  EXPECT_EQ(ok->body, "[-1920,37]");
  f.cursor.error = "Access is denied. (0x80070005)";
  auto bad = f.call("cursor_position");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  // The platform's error text is passed through behind a "GetCursorPos: " prefix.
  EXPECT_EQ(bad->body, "GetCursorPos: Access is denied. (0x80070005)");
}

TEST(Dispatch, QuitRequestsExitZeroOrEndsAtOnce) {
  AppFixture f;
  auto reply = f.call("quit_app");
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(reply->body, "null");
  EXPECT_EQ(f.app.exit_code, 0);
  f.app.loop_running = false;
  // With the loop gone, the fake turns the immediate exit into an exception, so the test process
  // survives to check the code.
  try {
    f.call("quit_app");
    ADD_FAILURE() << "quit_app replied although the loop is gone";
  } catch (const platform::fake::ImmediateExit& e) {
    EXPECT_EQ(e.code, 0);
  }
}

}  // namespace
}  // namespace k7::app::test
