/*
 * Starts a private Xvfb server that chooses its own display number and stops it when the owner is
 * destroyed. TestWindow opens its own Xlib connection, creates a top-level window with the title,
 * pid and window-type properties asked for, and paints its content through a staging pixmap so
 * each frame reaches the window in one copy. A background thread repaints on Expose and ends at
 * the window's DestroyNotify. One mutex orders painting between that thread and show, poke,
 * iconify and restore, and `closing_` keeps the thread from painting once destruction has begun.
 */
#include "capture/x11_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/x11/x11_support.h"

// Passed to posix_spawnp so Xvfb inherits the test's environment.
extern char** environ;

namespace k7::x11_testing {

// With -displayfd, Xvfb picks a free display and writes its number and a newline to the given
// descriptor; -noreset keeps the server from resetting when its last client disconnects.
Result<std::unique_ptr<Xvfb>> Xvfb::start(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return fail("pipe failed");
  const std::string fd = std::to_string(fds[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                        "-noreset", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child keeps only the write end, and its stdout and stderr go to /dev/null.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that an Xvfb exiting without a number gives end of file
  // rather than a wait for the poll timeout.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return fail("cannot start Xvfb: {}", std::strerror(spawned));
  }
  // Owned before the display is known, so every later failure return kills and reaps the process.
  std::unique_ptr<Xvfb> server(new Xvfb(pid, {}));
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) return fail("Xvfb reported no display");
  server->display_ = ":" + number;
  // Up to 500 tries 10 ms apart, about 5 s in all.
  for (int i = 0; i < 500; ++i) {  // ready when a client can connect
    if (Display* d = XOpenDisplay(server->display_.c_str())) {
      XCloseDisplay(d);
      return server;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fail("Xvfb on {} accepts no connection", server->display_);
}

Xvfb::~Xvfb() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

namespace {

Display* as_display(_XDisplay* d) { return d; }

// Format-32 property data is passed to Xlib as longs, hence one unsigned long holding the value.
void set_cardinal(Display* d, Window w, const char* name, Atom type, unsigned long value) {
  XChangeProperty(d, w, XInternAtom(d, name, False), type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
}

}  // namespace

TestWindow::TestWindow(const std::string& display, const image::Rgba8& content, TestWindowOptions o)
    : display_(XOpenDisplay(display.c_str())), content_(content) {
  // The constructor has no way to report failure, so a missing server ends the process.
  if (!display_) std::abort();
  Display* d = as_display(display_);
  XSetWindowAttributes a{};
  a.background_pixel = BlackPixel(d, DefaultScreen(d));
  // Exposure drives repainting, and StructureNotify delivers the DestroyNotify that ends
  // handle_events.
  a.event_mask = ExposureMask | StructureNotifyMask;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), o.x, o.y, content.width, content.height, 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
  window_ = w;
  if (o.net_wm_name) {
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(o.title.data()), int(o.title.size()));
  } else {
    // XStoreName writes WM_NAME as a STRING property, which is how a title with Latin-1 bytes is
    // given with no UTF-8 name.
    XStoreName(d, w, o.title.c_str());
  }
  if (o.owner_pid) set_cardinal(d, w, "_NET_WM_PID", XA_CARDINAL, *o.owner_pid);
  if (o.window_type) set_cardinal(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM, XInternAtom(d, o.window_type->c_str(), False));
  if (o.mapped) XMapWindow(d, w);
  // The window must exist on the server before the first paint and before the event thread starts.
  XSync(d, False);
  {
    std::lock_guard lock(mutex_);
    paint();
  }
  events_ = std::thread([this] { handle_events(); });
}

TestWindow::~TestWindow() {
  Display* d = as_display(display_);
  {
    std::lock_guard lock(mutex_);  // no paint follows the destruction
    closing_ = true;
    XDestroyWindow(d, Window(window_));
    XFlush(d);
  }
  events_.join();  // ends at DestroyNotify
  XCloseDisplay(d);
}

void TestWindow::handle_events() {
  Display* d = as_display(display_);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    // Only the DestroyNotify of this window ends the loop; other events are ignored.
    if (ev.type == DestroyNotify && ev.xdestroywindow.window == Window(window_)) return;
    // A count of 0 marks the last Expose of a batch, so a batch costs one repaint.
    if (ev.type == Expose && ev.xexpose.count == 0) {
      std::lock_guard lock(mutex_);
      if (!closing_) paint();
    }
  }
}

void TestWindow::show(const image::Rgba8& content) {
  Display* d = as_display(display_);
  std::lock_guard lock(mutex_);
  // The window takes the size of the new content only when that size differs.
  if (content.width != content_.width || content.height != content_.height) {
    XResizeWindow(d, Window(window_), content.width, content.height);
  }
  content_ = content;
  paint();
}

void TestWindow::paint() {
  Display* d = as_display(display_);
  // Empty content paints nothing; the sync still runs.
  if (!content_.empty()) {
    // BGRX in memory: the server's 24-bit TrueColor layout.
    char* data = static_cast<char*>(std::malloc(content_.pixels.size()));
    // Swaps red and blue and zeroes the fourth byte: RGBA (10, 20, 30, 255) becomes 30, 20, 10, 0.
    for (std::size_t i = 0; i < content_.pixels.size(); i += 4) {
      data[i] = char(content_.pixels[i + 2]);
      data[i + 1] = char(content_.pixels[i + 1]);
      data[i + 2] = char(content_.pixels[i]);
      data[i + 3] = 0;
    }
    // The image takes ownership of the malloc'd buffer; a bytes-per-line of 0 lets Xlib compute it
    // from width and 32-bit padding.
    XImage* img = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, data, content_.width,
                               content_.height, 32, 0);
    // Put in parts (Xlib splits a large image) into a pixmap, then shown in one request, as a game shows a
    // frame whole.
    GC gc = DefaultGC(d, DefaultScreen(d));
    const Pixmap staged = XCreatePixmap(d, Window(window_), content_.width, content_.height,
                                        unsigned(DefaultDepth(d, DefaultScreen(d))));
    XPutImage(d, staged, gc, img, 0, 0, 0, 0, content_.width, content_.height);
    XCopyArea(d, staged, Window(window_), gc, 0, 0, content_.width, content_.height, 0, 0);
    XFreePixmap(d, staged);
    XDestroyImage(img);  // frees `data`
  }
  XSync(d, False);
}

// Draws one pixel straight onto the window, not into `content_`, so the next repaint covers it
// again.
void TestWindow::poke(std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
  Display* d = as_display(display_);
  std::lock_guard lock(mutex_);
  GC gc = DefaultGC(d, DefaultScreen(d));
  XSetForeground(d, gc, rgb);
  XDrawPoint(d, Window(window_), gc, int(x), int(y));
  XFlush(d);
}

namespace {

// WM_STATE holds two longs: the state and an icon window, here None.
void set_wm_state(Display* d, Window w, long state) {
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  const long value[2] = {state, long(None)};
  XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value), 2);
}

// Iconified (unmapped) or back to normal (mapped), as a window manager does it.
void show_in_state(Display* d, Window w, long state) {
  set_wm_state(d, w, state);
  if (state == IconicState)
    XUnmapWindow(d, w);
  else
    XMapWindow(d, w);
  XSync(d, False);
}

}  // namespace

// Sets WM_STATE and unmaps the window itself, doing what a window manager would when minimising
// it.
void TestWindow::iconify() {
  std::lock_guard lock(mutex_);
  show_in_state(as_display(display_), Window(window_), IconicState);
}

void TestWindow::restore() {
  std::lock_guard lock(mutex_);
  show_in_state(as_display(display_), Window(window_), NormalState);
}

// Warped relative to the root, so x and y are screen coordinates; the sync makes the move done
// before the caller reads the pointer.
void TestWindow::warp_pointer(int x, int y) {
  Display* d = as_display(display_);
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
}

}  // namespace k7::x11_testing
