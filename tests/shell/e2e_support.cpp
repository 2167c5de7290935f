/*
 * Runs programs under test as child processes and drives a private X server for end-to-end tests.
 * Child forks through spawn with a merged environment and can capture standard output and error
 * through one pipe; wait_exit polls waitpid and reads the pipe between polls, and messages and
 * wait_message scan the collected output for K7TEST markers. XServer keeps its own Xlib connection
 * next to the server, finds windows by title and sends input through xdotool run by run_command.
 */
#include "e2e_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace k7::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// An inherited entry is dropped when any override starts with its name plus '=', and overrides are
// appended, so DISPLAY=:5 replaces an inherited DISPLAY. An entry without '=' gets an empty key
// and is dropped whenever there is any override.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || o.starts_with(key);
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

// Points into v's strings and ends with the null that execvpe needs, so v must outlive the result
// and must not change.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts a child that the kernel kills when the test process ends, however it ends.
pid_t spawn(const std::vector<std::string>& argv_in, const std::vector<std::string>& env_in, int out_fd,
            int fd3) {
  std::vector<std::string> argv = argv_in;
  std::vector<std::string> env = merged_environment(env_in);
  std::vector<char*> c_argv = c_strings(argv);
  std::vector<char*> c_env = c_strings(env);
  // Taken before fork: if the parent already ended before PR_SET_PDEATHSIG took effect, getppid no
  // longer matches and the child exits with 127.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot fork for " + argv[0]);
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // Without a capture descriptor, output goes to /dev/null.
    const int out = out_fd >= 0 ? out_fd : open("/dev/null", O_WRONLY);
    dup2(out, 1);
    dup2(out, 2);
    if (fd3 >= 0) dup2(fd3, 3);
    // Reached only when exec fails; the pipe's ends close on exec, while the copies made by dup2
    // stay open.
    execvpe(c_argv[0], c_argv.data(), c_env.data());
    _exit(127);
  }
  return pid;
}

// Set by record_error while grab_key runs; a global because an Xlib error handler receives no user
// data.
unsigned char g_grab_error = 0;
int record_error(Display*, XErrorEvent* e) {
  g_grab_error = e->error_code;
  return 0;
}

// Windows of the programs under test come and go between two requests about them (BadWindow): not an error of
// the test.
int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool capture,
             int fd3) {
  int fds[2] = {-1, -1};
  // O_CLOEXEC keeps both ends out of the programs that children run, so the read end reports end
  // of file once every copy of the write end is closed.
  if (capture && pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = spawn(argv, env, capture ? fds[1] : -1, fd3);
  if (capture) {
    // The parent's write end must be closed, or the read end would never report end of file.
    close(fds[1]);
    fd_ = fds[0];
  }
}

// Kills, then reaps for up to 5 s so that no zombie is left.
Child::~Child() {
  if (running()) {
    kill(pid_, SIGKILL);
    wait_exit(milliseconds(5000));
  }
  if (fd_ >= 0) close(fd_);
}

bool Child::running() {
  return !wait_exit(milliseconds(0)).has_value();
}

// SIGTERM with 3 s to end, then SIGKILL and another 3 s to reap; a process that already ended is
// not signalled, and wait_exit returns its stored status.
void Child::terminate() {
  if (running()) kill(pid_, SIGTERM);
  if (!wait_exit(milliseconds(3000))) kill(pid_, SIGKILL);
  wait_exit(milliseconds(3000));
}

// The first status waitpid reports is kept in status_, since a process can be reaped only once,
// and later calls return it at once. For example, exit(3) gives 3 and a SIGKILL gives 137. A
// waitpid error or the timeout ends the loop with nullopt.
std::optional<int> Child::wait_exit(milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 || Clock::now() >= end) break;
    read_available(milliseconds(10));
  }
  return status_;
}

// Waits up to `wait` for data and reads at most 4096 bytes once; a read of 0 means end of file,
// closes the descriptor, and later calls only sleep.
void Child::read_available(milliseconds wait) {
  if (fd_ < 0) {
    std::this_thread::sleep_for(wait);
    return;
  }
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
  char buf[4096];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n > 0) {
    out_.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0) {
    close(fd_);
    fd_ = -1;
  }
}

// Rescans all of out_ on each call, so earlier messages are returned again; a marker whose #END
// has not arrived ends the scan. The 7 is the length of "K7TEST ", so "K7TEST ready#END" gives
// "ready".
std::vector<std::string> Child::messages() {
  read_available(milliseconds(0));
  std::vector<std::string> out;
  for (std::size_t at = out_.find("K7TEST "); at != std::string::npos; at = out_.find("K7TEST ", at)) {
    const std::size_t end = out_.find("#END", at);
    if (end == std::string::npos) break;
    out.push_back(out_.substr(at + 7, end - at - 7));
    at = end;
  }
  return out;
}

std::optional<std::string> Child::wait_message(const std::string& prefix, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (true) {
    for (const std::string& m : messages()) {
      if (m.starts_with(prefix)) return m;
    }
    // With the output closed and the process ended, no further message can arrive.
    if (Clock::now() >= end || (fd_ < 0 && !running())) return std::nullopt;
    read_available(milliseconds(20));
  }
}

const std::string& Child::output() {
  if (!running()) {
    while (fd_ >= 0) read_available(milliseconds(100));
  } else {
    read_available(milliseconds(0));
  }
  return out_;
}

int run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* out,
                milliseconds timeout) {
  // The destructor kills a command still running after the timeout, which then yields -1.
  Child child(argv, env);
  const std::optional<int> code = child.wait_exit(timeout);
  if (out) *out = child.output();
  return code.value_or(-1);
}

XServer::XServer(bool compositor) : server_(1280, 1024, compositor), display_(server_.display()) {
  connection_ = XOpenDisplay(display_.c_str());
  if (!connection_) throw std::runtime_error("cannot connect to " + display_);
  // Replaces, for the whole process, Xlib's default handler, which ends the program on an error.
  XSetErrorHandler(ignore_error);
}

XServer::~XServer() {
  if (connection_) XCloseDisplay(connection_);
}

// Lists only the root's direct children, every 50 ms, and skips windows that are not viewable.
unsigned long XServer::wait_for_window(const std::string& title, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (true) {
    Window root = DefaultRootWindow(connection_), parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(connection_, root, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(connection_, children[i], &attrs) || attrs.map_state != IsViewable)
          continue;
        if (XFetchName(connection_, children[i], &name) && name) {
          if (title == name) found = children[i];
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    if (found || Clock::now() >= end) return found;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

void XServer::key(const std::string& keys) {
  std::vector<std::string> argv{"xdotool", "key"};
  for (std::size_t at = 0; at < keys.size();) {
    // Splits on single spaces: "F8 F7" gives the arguments F8 and F7, and two spaces in a row give
    // an empty argument.
    const std::size_t space = std::min(keys.find(' ', at), keys.size());
    argv.push_back(keys.substr(at, space - at));
    at = space + 1;
  }
  run_command(argv, {display_env()});
}

void XServer::click(int x, int y) {
  run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, {display_env()});
}

bool grab_key(Display* display, unsigned modifiers, unsigned long keysym) {
  g_grab_error = 0;
  XErrorHandler previous = XSetErrorHandler(record_error);
  XGrabKey(display, XKeysymToKeycode(display, keysym), modifiers, DefaultRootWindow(display), False,
           GrabModeAsync, GrabModeAsync);
  // XSync makes the server handle the grab before the previous handler is restored, so a BadAccess
  // from a key another client holds is recorded here.
  XSync(display, False);
  XSetErrorHandler(previous);
  return g_grab_error == 0;
}

}  // namespace k7::e2e
