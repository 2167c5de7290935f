#pragma once
// Driving k7-sim from a test: a private Xvfb server, the simulator with its script on a pipe, and its status
// lines read back as fields. End-to-end tests of the overlay can compile this file in as well.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"

typedef struct _XDisplay Display;

namespace k7::sim_test {

using std::chrono::milliseconds;

// One status line: "ok <command> key=value ..." (or "ready ...", "error <message>").
struct StatusLine {
  std::string head;                           // "ok", "ready" or "error"
  std::string text;                           // the words before the first key=value
  std::map<std::string, std::string> fields;  // board, screen, hub, pitch, zoom, pan, size, window, ...

  double number(const std::string& key, std::size_t index = 0) const;  // the index-th of "a,b" (NaN if none)
  unsigned long window() const;                                        // the window= value
};

std::optional<StatusLine> parse_status(const std::string& line);

// A child process with its standard input and output on pipes (standard error goes to the test's).
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fd3 = -1);
  ~Process();  // ends the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void write_line(const std::string& line);
  std::optional<std::string> read_line(milliseconds timeout);
  std::optional<int> wait_exit(milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

// Xvfb on a free display with one screen of the given size (24-bit), optionally with the xcompmgr compositor
// (which transparent windows need).
class XServer {
 public:
  XServer(unsigned width, unsigned height, bool compositor = false);
  ~XServer();
  const std::string& display() const { return display_; }

 private:
  std::optional<Process> xvfb_;
  std::optional<Process> compositor_;
  std::string display_;
};

// A shown top-level window: its place on the root window, size, _NET_WM_NAME and _NET_WM_PID.
struct TopLevel {
  unsigned long id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string net_wm_name;
  long pid = 0;
};

// The shown top-level windows whose WM_NAME is `title`. Installs an X error handler that ignores errors
// (windows may vanish between two requests).
std::vector<TopLevel> windows_titled(Display* display, const std::string& title);

// Polls `condition` every 20 ms until it holds (true) or the timeout passes (false).
bool eventually(const std::function<bool()>& condition, milliseconds timeout);

// A window's pixels (the root window: the whole composited screen) as imagemagick's `import` grabs them;
// saved to `keep` as well when it is given.
image::Rgb8 screenshot(const std::string& display, const std::string& window, const std::string& keep = {});

// The k7-sim program at `binary` reading its script from the test (`--script -` plus `args`) on `display`.
// Failures to start or to answer in time throw std::runtime_error.
class SimDriver {
 public:
  SimDriver(const std::string& binary, const std::string& display, const std::vector<std::string>& args = {});
  pid_t pid() const { return process_.pid(); }

  // The "ready" line (the window shows its first frame), within the timeout.
  StatusLine ready(milliseconds timeout = milliseconds(15000));
  // Sends one command and returns its status line ("ok ..." or "error ...").
  StatusLine send(const std::string& command, milliseconds timeout = milliseconds(10000));
  // Sends one command without waiting; `next` then gives its status line (a timed command answers when done).
  void post(const std::string& command) { process_.write_line(command); }
  StatusLine next(milliseconds timeout = milliseconds(10000));
  std::optional<int> wait_exit(milliseconds timeout) { return process_.wait_exit(timeout); }

 private:
  Process process_;
};

}  // namespace k7::sim_test
