#pragma once
// End-to-end helpers: child processes with their output captured, and a private Xvfb server.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/x11_test_support.h"

namespace k7::e2e {

using std::chrono::milliseconds;

class Child {
 public:
  // Starts `argv` with the environment plus `env` ("NAME=value" entries replace inherited ones). Standard
  // output and error go into one captured stream unless `capture` is false.
  // `fd3`, when given, becomes the child's file descriptor 3.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool capture = true,
        int fd3 = -1);
  ~Child();  // kills the process if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code once the process has ended within `timeout` (killed by a signal: 128 + signal).
  std::optional<int> wait_exit(milliseconds timeout);
  bool running();
  void terminate();

  // The test pages' messages: every "K7TEST <text>#END" in the output so far, in order.
  std::vector<std::string> messages();
  // Waits for a message starting with `prefix`; returns it whole.
  std::optional<std::string> wait_message(const std::string& prefix, milliseconds timeout);
  // Everything captured so far (after the process ended: everything it wrote).
  const std::string& output();

 private:
  void read_available(milliseconds wait);

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
  std::optional<int> status_;
};

// Runs a command to completion and returns its exit code (-1 on a timeout); its output lands in `out`.
int run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                std::string* out = nullptr, milliseconds timeout = milliseconds(10000));

// Xvfb on a display it picks itself (1280 × 1024, 24 bit), optionally with the xcompmgr compositor, and a
// connection to it.
class XServer {
 public:
  explicit XServer(bool compositor);
  ~XServer();

  const std::string& display() const { return display_; }
  std::string display_env() const { return "DISPLAY=" + display_; }
  Display* connection() const { return connection_; }

  // The shown top-level window with this title, polled for up to `timeout`; 0 when none appeared.
  unsigned long wait_for_window(const std::string& title, milliseconds timeout);
  // Presses keys (xdotool key names, separated by spaces) or clicks at a point.
  void key(const std::string& keys);
  void click(int x, int y);

 private:
  x11_test::XServer server_;
  std::string display_;
  Display* connection_ = nullptr;
};

// Grabs a key combination on `display` for the test itself; true when granted, false on BadAccess.
bool grab_key(Display* display, unsigned modifiers, unsigned long keysym);

}  // namespace k7::e2e
