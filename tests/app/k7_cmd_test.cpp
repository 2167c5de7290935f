// k7-cmd as a process: exit codes, reply printing and the JSON-lines session.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// `status` is the child's exit code, or -1 when it did not exit normally (for example, killed by a
// signal).
struct CmdResult {
  int status;
  std::string out;
};

// `env` is put before the program. `input` goes through printf, so a literal \n in it becomes a
// newline, while a single quote or % in it would break the shell command or the format.
CmdResult run_cmd(const std::string& args, const std::string& input = "", const std::string& env = "") {
  // Stderr is discarded, so `out` holds only the printed replies.
  std::string cmd = (env.empty() ? "" : env + " ") + std::string(K7_CMD) + " " + args + " 2>/dev/null";
  if (!input.empty()) cmd = "printf '" + input + "' | " + cmd;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// In one-command mode a success prints the bare value and exits 0. An unknown command prints its
// error as a JSON string and exits 1. No command, or args that are not JSON, exit 2.
TEST(K7Cmd, OneCommand) {
  CmdResult paths = run_cmd("get_data_paths");
  EXPECT_EQ(paths.status, 0);
  EXPECT_EQ(paths.out, std::string(R"({"chromeRoot":")") + K7_SOURCE_DIR + R"(/data/k7-chrome","gameDataRoot":")" +
                           K7_SOURCE_DIR + "/data/game-data\"}\n");
  CmdResult missing = run_cmd("Quit_app");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "\"Command Quit_app not found\"\n");
  EXPECT_EQ(run_cmd("").status, 2);
  EXPECT_EQ(run_cmd("get_data_paths '{'").status, 2);
}

// In session mode ("-") every line gets an ok or err object, and a failing line does not end the
// session. The exit status stays 0, and the line after quit_app is never answered.
TEST(K7Cmd, SessionAnswersEveryLine) {
  CmdResult s = run_cmd("-", R"({"cmd":"nope","args":{}}\n{"cmd":"get_data_paths"}\n{"oops":1}\n{"cmd":"quit_app"}\n{"cmd":"get_data_paths"}\n)");
  EXPECT_EQ(s.status, 0);
  // rfind at position 0 checks that the output starts with this reply, i.e. that the unknown
  // command was answered first.
  EXPECT_EQ(s.out.rfind(R"({"err":"Command nope not found"})", 0), 0u) << s.out;
  EXPECT_NE(s.out.find(R"({"ok":{"chromeRoot":)"), std::string::npos);
  EXPECT_NE(s.out.find("missing required key cmd"), std::string::npos);
  // quit_app ends the session after its reply.
  EXPECT_EQ(s.out.substr(s.out.size() - 12), "{\"ok\":null}\n");
}

// K7_CMD_X11 tells whether k7-cmd was built with the X11 desktop; without it these replies cannot
// occur.
TEST(K7Cmd, WithoutAnXServerCommandsThatNeedTheDesktopSaySo) {
  if (!K7_CMD_X11) GTEST_SKIP() << "k7-cmd is built without the X11 desktop";
  // A display number no server listens on, and no display at all.
  struct Case {
    const char* env;
    const char* reply;
  };
  // Each desktop command, with or without arguments, must exit 1 with a reply naming the
  // unreachable display.
  for (const Case& c : {Case{"env DISPLAY=:64999", "\"no X display is reachable (DISPLAY=:64999)\"\n"},
                        Case{"env -u DISPLAY", "\"no X display is reachable (DISPLAY is not set)\"\n"}}) {
    for (const char* command :
         {"detect_live", "capture_to_file", "cursor_position",
          "detect_live_auto '{\"manifestRoot\":\"/nowhere\"}'",
          "calibrate_board_anchor '{\"manifestRoot\":\"/nowhere\",\"isStarter\":false}'"}) {
      CmdResult r = run_cmd(command, "", c.env);
      EXPECT_EQ(r.status, 1) << c.env << " " << command;
      EXPECT_EQ(r.out, c.reply) << c.env << " " << command;
    }
    // Commands that do not need the desktop, and argument errors, answer as always.
    EXPECT_EQ(run_cmd("get_data_paths", "", c.env).status, 0);
    // The arguments are decoded before the display is checked, so the missing key is reported
    // instead of the display error.
    EXPECT_NE(run_cmd("calibrate_board_anchor", "", c.env).out.find("missing required key manifestRoot"),
              std::string::npos);
  }
}

}  // namespace
