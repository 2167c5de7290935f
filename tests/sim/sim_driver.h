#pragma once
// Driving k7-sim from a test: the simulator with its script on a pipe, and its status lines read back as
// fields. The private Xvfb server, the processes and the window helpers come from support/x11_test_support.h;
// end-to-end tests of the overlay link this too.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/x11_test_support.h"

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
// The words of `words` split at `separator`: with `keyed`, the key=value ones become fields and the others
// the text; else all of them are the text. (A status line's words after its head; k7-sim's trace lines and the
// track log's calibration lines are read the same way.)
StatusLine words_of(const std::string& words, char separator = ' ', bool keyed = true);

// What lies beneath the overlay: the game window's own pixels, with its top-left corner on the screen.
struct Beneath {
  const image::Rgb8& picture;
  int x = 0, y = 0;
};

// The route's current marker on a screenshot: the centre of the pixels of its fill colour within `radius` of
// (x, y), screen pixels (none when fewer than a third of its 30-pixel disc shows). With `settling_over`, the
// fill also counts at the opacity of a route still settling on its board, over what lies beneath.
std::optional<std::array<double, 2>> current_marker(const image::Rgb8& shot, double x, double y, double radius,
                                                    const Beneath* settling_over = nullptr);
// The current markers drawn anywhere within the rectangle: the centres of the patches of its fill colour that
// are as large as its disc (a third of it or more) and no wider or taller than it, so that text of that
// colour (the step counter) is not taken for one.
std::vector<std::array<double, 2>> current_markers(const image::Rgb8& shot, int x0, int y0, int x1, int y1);

using x11_test::Clock;
using x11_test::descendant;
using x11_test::eventually;
using x11_test::Process;
using x11_test::rss_kib;
using x11_test::screen_image;
using x11_test::screenshot;
using x11_test::TopLevel;
using x11_test::window_image;
using x11_test::windows_titled;
using x11_test::XServer;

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
