#pragma once
// End-to-end test support on X11: child processes with their standard input and output on pipes, a private
// Xvfb server (optionally with a compositor), the shown top-level windows by title, polling, screenshots.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"

typedef struct _XDisplay Display;

namespace k7::x11_test {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The time left until `end`, never negative.
milliseconds time_left(Clock::time_point end);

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

// The resident memory of process `pid` in KiB (VmRSS), -1 when it cannot be read.
long rss_kib(pid_t pid);

// What /proc/<pid>/stat says of a process.
struct ProcStat {
  pid_t ppid = 0;
  std::string comm;  // the name, at most 15 characters
  char state = '?';  // R, S, Z, ...
  unsigned long long ticks = 0;  // CPU time, user + system, in clock ticks
  unsigned long long started = 0;  // when it started, in clock ticks since boot
};
std::optional<ProcStat> proc_stat(pid_t pid);

// The first process named `comm` (as /proc keeps it) among the descendants of `root`, or among its children
// only; a process that has ended (a zombie) does not count.
std::optional<pid_t> descendant(pid_t root, const std::string& comm, bool children_only = false);

// Polls `condition` every 20 ms until it holds (true) or the timeout passes (false).
bool eventually(const std::function<bool()>& condition, milliseconds timeout);

// Removes the folder and what it holds, trying again for up to 5 s while that fails: the helper processes of
// a web view that was just killed (WebKit's web and network processes) may still write into its cache and data
// folders until they notice. Never throws; false when the folder is still there.
bool remove_folder_when_released(const std::string& folder);

// A window's pixels (the root window: the whole composited screen) as imagemagick's `import` grabs them;
// saved to `keep` as well when it is given.
image::Rgb8 screenshot(const std::string& display, const std::string& window, const std::string& keep = {});

// The whole screen (the root window, as the compositor painted it) read straight from the X server: the
// picture that `screenshot` of "root" gives, without a program to start and a PNG file to write and read.
// Throws std::runtime_error when the server cannot give it.
image::Rgb8 screen_image(Display* display);
// One window's own pixels (under a compositor, what it drew, without the windows over it). Throws as
// screen_image does.
image::Rgb8 window_image(Display* display, unsigned long window);

}  // namespace k7::x11_test
