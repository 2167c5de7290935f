/*
 * Chooses the headless desktop on X11: the X server's real desktop when one can be opened, else a
 * replacement whose facilities all refuse with one reason. The four refusing facilities share an
 * Unreachable record holding that reason and a flag that each refused call raises.
 * take_unreachable_use reads and lowers the flag, so a caller can learn after each command whether
 * it touched the missing desktop.
 */
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "headless_desktop.h"
#include "platform/x11/x11_platform.h"

namespace k7::tools {
namespace {

// Hands out the facilities of the opened x11 Desktop, which it owns for its whole life.
class X11Desktop final : public HeadlessDesktop {
 public:
  explicit X11Desktop(std::unique_ptr<platform::x11::Desktop> desktop) : desktop_(std::move(desktop)) {}
  platform::Cursor& cursor() override { return desktop_->cursor; }
  platform::WindowSystem& windows() override { return desktop_->windows; }
  platform::CaptureService& capture() override { return desktop_->capture; }
  platform::WindowGrabber& grabber() override { return desktop_->grabber; }

 private:
  std::unique_ptr<platform::x11::Desktop> desktop_;
};

// Why no X server can be reached, and whether a facility has been asked for since it was last read.
struct Unreachable {
  std::string why;
  // Raised by every refused call and lowered only when take_unreachable_use reads it.
  std::atomic<bool> used{false};
  // Marks the use, then gives the reason as the error of whatever Result the facility returns.
  std::unexpected<std::string> refuse() {
    used = true;
    return std::unexpected(why);
  }
};

class UnreachableCursor final : public platform::Cursor {
 public:
  explicit UnreachableCursor(Unreachable& u) : u_(u) {}
  Result<std::array<std::int32_t, 2>> position() override { return u_.refuse(); }

 private:
  Unreachable& u_;
};

class UnreachableWindows final : public platform::WindowSystem {
 public:
  explicit UnreachableWindows(Unreachable& u) : u_(u) {}
  // Answered from the process itself, so it needs no server and does not count as a use.
  std::uint32_t own_process_id() override { return std::uint32_t(::getpid()); }
  Result<std::vector<platform::TopLevelWindow>> top_level_windows() override { return u_.refuse(); }
  // Its return type cannot carry the reason, so it raises the flag itself and reports no window.
  std::optional<platform::WindowId> find_window_by_title(std::string_view) override {
    u_.used = true;
    return std::nullopt;
  }
  Result<std::string> window_title(platform::WindowId) override { return u_.refuse(); }
  Result<platform::Rect> window_rect(platform::WindowId) override { return u_.refuse(); }
  bool window_in_view(platform::WindowId) override {
    u_.used = true;
    return false;
  }
  Result<platform::Rect> client_rect(platform::WindowId) override { return u_.refuse(); }
  Result<platform::Point> client_to_screen(platform::WindowId, platform::Point) override {
    return u_.refuse();
  }

 private:
  Unreachable& u_;
};

class UnreachableCapture final : public platform::CaptureService {
 public:
  explicit UnreachableCapture(Unreachable& u) : u_(u) {}
  // The names are constants, so asking for them works without a server and is not counted as a
  // use.
  const platform::CaptureNames& names() const override {
    static constexpr platform::CaptureNames kNames{"XComposite", "x11-composite", "x11-composite-live"};
    return kNames;
  }
  Result<std::unique_ptr<platform::CaptureControl>> start(
      platform::WindowId, const platform::CaptureSettings&,
      std::unique_ptr<platform::CaptureHandler>) override {
    return u_.refuse();
  }

 private:
  Unreachable& u_;
};

class UnreachableGrabber final : public platform::WindowGrabber {
 public:
  explicit UnreachableGrabber(Unreachable& u) : u_(u) {}
  Result<std::vector<platform::GrabbableWindow>> windows() override { return u_.refuse(); }
  Result<image::Rgba8> grab(const platform::GrabbableWindow&) override { return u_.refuse(); }

 private:
  Unreachable& u_;
};

// The desktop when no X server can be reached: every facility fails with the reason and notes that it was
// asked.
class UnreachableDesktop final : public HeadlessDesktop {
 public:
  explicit UnreachableDesktop(std::string why) { state_.why = std::move(why); }
  platform::Cursor& cursor() override { return cursor_; }
  platform::WindowSystem& windows() override { return windows_; }
  platform::CaptureService& capture() override { return capture_; }
  platform::WindowGrabber& grabber() override { return grabber_; }
  std::optional<std::string> take_unreachable_use() override {
    // exchange reads and lowers the flag in one step: two refused calls then one take give the
    // reason once, and a second take gives nothing.
    if (!state_.used.exchange(false)) return std::nullopt;
    return state_.why;
  }

 private:
  // Declared before the facilities, which keep a reference to it, so it is constructed before
  // them.
  Unreachable state_;
  UnreachableCursor cursor_{state_};
  UnreachableWindows windows_{state_};
  UnreachableCapture capture_{state_};
  UnreachableGrabber grabber_{state_};
};

}  // namespace

std::unique_ptr<HeadlessDesktop> make_headless_desktop() {
  auto desktop = platform::x11::Desktop::open();
  if (desktop) return std::make_unique<X11Desktop>(std::move(*desktop));
  // An empty DISPLAY is reported like an unset one.
  const char* display = std::getenv("DISPLAY");
  return std::make_unique<UnreachableDesktop>(
      display && *display ? fmt::format("no X display is reachable (DISPLAY={})", display)
                          : std::string("no X display is reachable (DISPLAY is not set)"));
}

}  // namespace k7::tools
