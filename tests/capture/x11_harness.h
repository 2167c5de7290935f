#pragma once
// For X11 tests and benchmarks: a private Xvfb server, and test windows that show a given image.
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <sys/types.h>

#include "image/image.h"
#include "util/result.h"

struct _XDisplay;

namespace k7::x11_testing {

// An Xvfb server on a display number it picks itself (-displayfd); stopped when this goes away.
class Xvfb {
 public:
  static Result<std::unique_ptr<Xvfb>> start(int width = 2560, int height = 2200);
  ~Xvfb();
  const std::string& display() const { return display_; }

 private:
  Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
};

struct TestWindowOptions {
  std::string title = "Kharos VII";
  bool net_wm_name = true;                 // false: WM_NAME only (Latin-1)
  std::optional<std::uint32_t> owner_pid;  // _NET_WM_PID
  std::optional<std::string> window_type;  // e.g. "_NET_WM_WINDOW_TYPE_UTILITY"
  bool mapped = true;
  int x = 40;
  int y = 60;
};

// A top-level window on its own connection whose client area shows an image; it repaints when exposed.
class TestWindow {
 public:
  TestWindow(const std::string& display, const image::Rgba8& content, TestWindowOptions options = {});
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Shows `content`, resizing the window first when its size differs.
  void show(const image::Rgba8& content);
  // Changes one pixel (cheap new content).
  void poke(std::uint32_t x, std::uint32_t y, std::uint32_t rgb);
  void warp_pointer(int x, int y);
  // Minimises the window as a window manager does (unmapped, WM_STATE Iconic), and maps it again (WM_STATE
  // Normal; it repaints when exposed).
  void iconify();
  void restore();
  std::uint64_t id() const { return window_; }

 private:
  void paint();  // mutex_ held
  void handle_events();

  _XDisplay* display_;
  std::uint64_t window_;
  std::mutex mutex_;
  image::Rgba8 content_;
  bool closing_ = false;
  std::thread events_;
};

}  // namespace k7::x11_testing
