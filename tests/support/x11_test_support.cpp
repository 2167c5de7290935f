/*
 * Runs child processes over pipes, starts a private Xvfb (and, if asked, xcompmgr), finds shown
 * top-level windows by title, reads /proc for memory, state and ancestry, and grabs pixels either
 * through import or straight from the X server. Process owns the child's pid and the parent's ends
 * of two pipes. read_line keeps the bytes after the first newline in buffer_ for the next call.
 * wait_exit caches the exit status, so later calls, including the destructor's, return it without
 * waiting again. XServer starts Xvfb before the compositor and ends them in the reverse order, and
 * eventually is the polling loop that the compositor check and folder removal build on.
 */
#include "support/x11_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "image/codec.h"

// Last: Xlib defines macros such as `Status`.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace k7::x11_test {
milliseconds time_left(Clock::time_point end) {
  // Clamped at zero because read_line passes this to poll, which waits without end on a negative
  // timeout.
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(end - Clock::now()));
}

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fd3) {
  int in[2], out[2];
  // Both pipes are close-on-exec; the dup2 copies onto fds 0, 1 and 3 are not, so only those reach
  // the exec'd program.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  for (const std::string& v : env) {
    // The key keeps the '=', so "DISPLAY=:5" removes the inherited entry starting with "DISPLAY="
    // before adding its own.
    const std::string key = v.substr(0, v.find('=') + 1);
    std::erase_if(vars, [&](const std::string& old) { return old.starts_with(key); });
    vars.push_back(v);
  }
  std::vector<char*> c_argv, c_env;
  // These pointers point into argv and vars, which stay alive through fork and execvpe.
  for (const std::string& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& v : vars) c_env.push_back(const_cast<char*>(v.c_str()));
  c_argv.push_back(nullptr), c_env.push_back(nullptr);
  // Taken before fork so the child can tell whether its parent already ended before prctl took
  // effect.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // however the test ends
    // If the parent died between fork and prctl, the death signal would never come, so the child
    // quits at once.
    if (getppid() != parent) _exit(127);
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (fd3 >= 0) dup2(fd3, 3);
    execvpe(c_argv[0], c_argv.data(), c_env.data());
    _exit(127);
  }
  // Closing the child's ends in the parent lets read on out_ see end of file once the child exits.
  close(in[0]), close(out[1]);
  in_ = in[1], out_ = out[0];
}

Process::~Process() {
  // A zero-timeout check first reaps a child that already ended; otherwise SIGTERM, up to 2 s of
  // grace, SIGKILL, and up to 5 s more to reap it.
  if (!wait_exit(milliseconds(0))) {
    kill(pid_, SIGTERM);
    if (!wait_exit(milliseconds(2000))) kill(pid_, SIGKILL);
    wait_exit(milliseconds(5000));
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

void Process::write_line(const std::string& line) {
  const std::string text = line + "\n";
  if (write(in_, text.data(), text.size()) != ssize_t(text.size()))
    throw std::runtime_error("write to child failed");
}

std::optional<std::string> Process::read_line(milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (true) {
    // An earlier read may already have left whole lines in buffer_, so these are handed out before
    // any poll.
    if (const std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    // The remaining time is recomputed on every pass, so several partial reads together still stop
    // at the deadline; a partial line stays in buffer_.
    if (poll(&p, 1, int(time_left(end).count())) <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    // A read of 0 means the child closed its standard output.
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, std::size_t(n));
  }
}

std::optional<int> Process::wait_exit(milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child ended by a signal maps to 128 plus its number, as shells report it: SIGTERM (15)
      // gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (Clock::now() >= end) {
      break;
    } else {
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  return status_;
}

XServer::XServer(unsigned width, unsigned height, bool compositor) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Xvfb picks a free display and writes its number to fd 3.
  xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                         std::to_string(width) + "x" + std::to_string(height) + "x24",
                                         "-nolisten", "tcp"},
                std::vector<std::string>{}, fds[1]);
  // Without the parent's copy of the write end, Xvfb exiting before it writes gives end of file
  // rather than a 10 s wait.
  close(fds[1]);
  std::string number;
  // Each poll waits up to 10 s for the next byte; digits are collected until a newline, end of
  // file or silence.
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  // For example "1\n" from Xvfb gives display ":1".
  display_ = ":" + number;
  if (compositor) {
    compositor_.emplace(std::vector<std::string>{"xcompmgr", "-n"},
                        std::vector<std::string>{"DISPLAY=" + display_});
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) throw std::runtime_error("cannot open " + display_);
    // xcompmgr owns the selection _NET_WM_CM_S0 once it composites.
    const Atom cm = XInternAtom(d, "_NET_WM_CM_S0", False);
    const bool up = eventually([&] { return XGetSelectionOwner(d, cm) != 0; }, milliseconds(10000));
    XCloseDisplay(d);
    if (!up) throw std::runtime_error("xcompmgr did not start");
  }
}

XServer::~XServer() {
  // Ends xcompmgr before Xvfb, the client before its server.
  compositor_.reset();
  xvfb_.reset();
}

namespace {

// Returning 0 makes Xlib drop the error instead of running its default handler, which ends the
// program.
int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

std::string text_property(Display* d, Window w, Atom name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length is counted in 32-bit units, so at most 4096 bytes of the property are read.
  if (XGetWindowProperty(d, w, name, 0, 1024, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
    // Xlib hands out 32-bit items as long; one CARDINAL such as a pid of 4242 becomes "4242",
    // which windows_titled turns back into a number with atol. Other formats give an empty string.
    if (format == 32 && count == 1) out = std::to_string(*reinterpret_cast<long*>(data));
    XFree(data);
  }
  return out;
}

}  // namespace

std::vector<TopLevel> windows_titled(Display* d, const std::string& title) {
  XSetErrorHandler(ignore_error);
  std::vector<TopLevel> out;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  // XQueryTree overwrites root and returns the root's children in stacking order, bottom first.
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    char* name = nullptr;
    // A window that vanished fails the attributes query and is skipped, as are unmapped ones.
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (XFetchName(d, children[i], &name) && name) {
      // Only WM_NAME is compared; the window's _NET_WM_NAME and _NET_WM_PID are read separately,
      // and a missing pid gives 0.
      if (title == name)
        out.push_back(
            {children[i], a.x, a.y, a.width, a.height,
             text_property(d, children[i], XInternAtom(d, "_NET_WM_NAME", False),
                           XInternAtom(d, "UTF8_STRING", False)),
             std::atol(
                 text_property(d, children[i], XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL).c_str())});
      XFree(name);
    }
  }
  if (children) XFree(children);
  return out;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

std::optional<ProcStat> proc_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The name may itself hold blanks or parentheses, so it spans from the first '(' to the last
  // ')'.
  const std::size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcStat s;
  s.comm = text.substr(open + 1, close - open - 1);
  // Skipping ") " makes f[0] field 3 (state), f[1] field 4 (ppid), f[11] and f[12] fields 14 and
  // 15 (user and system time) and f[19] field 22 (start time).
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  if (f.size() < 20) return std::nullopt;  // fields 3 .. 22 of proc(5)
  s.state = f[0].empty() ? '?' : f[0][0];
  s.ppid = pid_t(std::stol(f[1]));
  s.ticks = std::stoull(f[11]) + std::stoull(f[12]);
  s.started = std::stoull(f[19]);
  return s;
}

std::optional<pid_t> descendant(pid_t root, const std::string& comm, bool children_only) {
  std::map<pid_t, ProcStat> all;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      // Entries such as "self" are not all digits and are skipped.
      if (*end != 0 || pid <= 0) continue;
      // A process that ends between readdir and the read of its stat file is left out.
      if (auto s = proc_stat(pid_t(pid))) all[pid_t(pid)] = *s;
    }
    closedir(d);
  }
  // The map is ordered by pid, so the first match is the lowest pid.
  for (const auto& [pid, s] : all) {
    if (s.comm != comm || s.state == 'Z') continue;
    // Walks up parent links until pid 1 or a parent missing from the snapshot; for chain 300 → 200
    // → 100 with root 100, 300 is found on the second step unless children_only stops after the
    // direct parent.
    for (pid_t up = s.ppid; up > 1; up = all.contains(up) ? all[up].ppid : 0) {
      if (up == root) return pid;
      if (children_only) break;
    }
  }
  return std::nullopt;
}

bool eventually(const std::function<bool()>& condition, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

bool remove_folder_when_released(const std::string& folder) {
  return eventually(
      [&] {
        std::error_code error;
        // The error_code overloads keep this from throwing; a removal that fails part way is tried
        // again on the next poll.
        std::filesystem::remove_all(folder, error);
        return !std::filesystem::exists(folder, error);
      },
      milliseconds(5000));
}

image::Rgb8 screenshot(const std::string& display, const std::string& window, const std::string& keep) {
  // Without keep, a name carrying this process's pid in the temp folder, removed again after
  // decoding.
  const std::filesystem::path file = keep.empty() ? std::filesystem::temp_directory_path() /
                                                        ("k7-e2e-shot-" + std::to_string(getpid()) + ".png")
                                                  : std::filesystem::path(keep);
  Process import({"import", "-window", window, "png:" + file.string()}, {"DISPLAY=" + display});
  // An unset optional also differs from 0, so an import still running after 20 s throws too.
  if (import.wait_exit(milliseconds(20000)) != 0) throw std::runtime_error("import failed");
  auto decoded = image::decode_image_file(file);
  // The temporary file goes before the result is checked, so a failed decode leaves nothing
  // behind.
  if (keep.empty()) std::filesystem::remove(file);
  if (!decoded) throw std::runtime_error("screenshot: " + decoded.error());
  if (!std::holds_alternative<image::Rgb8>(*decoded))
    throw std::runtime_error("screenshot: not an RGB image");
  return std::get<image::Rgb8>(std::move(*decoded));
}

image::Rgb8 screen_image(Display* d) {
  return window_image(d, DefaultRootWindow(d));
}

image::Rgb8 window_image(Display* d, unsigned long window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, Window(window), &a)) throw std::runtime_error("window_image: no such window");
  XImage* x = XGetImage(d, Window(window), 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!x) throw std::runtime_error("window_image: XGetImage failed");
  // The shift of a channel is the position of its mask's lowest set bit: 0xff0000 gives 16.
  const auto shift_of = [](unsigned long mask) { return mask ? std::countr_zero(mask) : 0; };
  const int rs = shift_of(x->red_mask), gs = shift_of(x->green_mask), bs = shift_of(x->blue_mask);
  // 32-bit little-endian pixels with red in bits 16 to 23 lie in memory as blue, green, red,
  // padding, so their bytes are picked directly.
  const bool fast = x->bits_per_pixel == 32 && x->byte_order == LSBFirst && x->red_mask == 0xff0000 &&
                    x->green_mask == 0xff00 && x->blue_mask == 0xff;
  image::Rgb8 out(std::uint32_t(a.width), std::uint32_t(a.height));
  for (int y = 0; y < a.height; ++y) {
    std::uint8_t* row = out.row(std::uint32_t(y));
    // Rows start every bytes_per_line bytes, which can exceed four bytes per pixel.
    const auto* bgrx = reinterpret_cast<const std::uint8_t*>(x->data + std::ptrdiff_t(y) * x->bytes_per_line);
    for (int px = 0; px < a.width; ++px, row += 3) {
      if (fast) {
        row[0] = bgrx[4 * px + 2], row[1] = bgrx[4 * px + 1], row[2] = bgrx[4 * px];
      } else {
        const unsigned long p = XGetPixel(x, px, y);
        // Other layouts go through XGetPixel and the masks: pixel 0x123456 with red mask 0xff0000
        // gives red 0x12.
        row[0] = std::uint8_t((p & x->red_mask) >> rs), row[1] = std::uint8_t((p & x->green_mask) >> gs);
        row[2] = std::uint8_t((p & x->blue_mask) >> bs);
      }
    }
  }
  // This frees the pixel data that XGetImage allocated as well.
  XDestroyImage(x);
  return out;
}

}  // namespace k7::x11_test
