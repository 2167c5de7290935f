#pragma once
// The X11 implementations of the window, capture, grab and cursor facilities. Composition only: the core never
// includes this header. No X11 header is pulled in here.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture_service.h"
#include "platform/cursor.h"
#include "platform/window_grabber.h"
#include "platform/window_system.h"
#include "util/result.h"

struct _XDisplay;

namespace k7::platform::x11 {

// One connection to the X server, used by the thread that opened it (the main thread for the lookups, the grab
// and the cursor; each capture thread opens its own).
class Connection {
 public:
  // `name` empty: $DISPLAY.
  static Result<Connection> open(const std::string& name = {});
  _XDisplay* display() const { return display_.get(); }
  // The display name as the server was reached (for further connections).
  const std::string& name() const { return name_; }

 private:
  struct Closer {
    void operator()(_XDisplay* display) const;
  };
  Connection(_XDisplay* display, std::string name) : display_(display), name_(std::move(name)) {}
  std::unique_ptr<_XDisplay, Closer> display_;
  std::string name_;
};

// Top-level windows: the window manager's client list (_NET_CLIENT_LIST), or the root's children (top first)
// when no window manager keeps one. Titles from _NET_WM_NAME, else WM_NAME; owners from _NET_WM_PID; windows of a
// type other than normal or dialog, and override-redirect windows, count as tool windows.
class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(Connection& connection) : connection_(connection) {}

  std::uint32_t own_process_id() override;
  Result<std::vector<TopLevelWindow>> top_level_windows() override;
  std::optional<WindowId> find_window_by_title(std::string_view title) override;
  Result<std::string> window_title(WindowId window) override;
  Result<Rect> window_rect(WindowId window) override;  // the client area grown by _NET_FRAME_EXTENTS
  bool window_in_view(WindowId window) override;       // viewable: it and every ancestor mapped
  Result<Rect> client_rect(WindowId window) override;
  Result<Point> client_to_screen(WindowId window, Point client_point) override;

 private:
  Connection& connection_;
};

// The fallback grab with XGetImage: lists the viewable top-level windows with titles at their client origin.
class X11WindowGrabber final : public WindowGrabber {
 public:
  explicit X11WindowGrabber(Connection& connection) : connection_(connection) {}
  Result<std::vector<GrabbableWindow>> windows() override;
  Result<image::Rgba8> grab(const GrabbableWindow& window) override;

 private:
  Connection& connection_;
};

// The pointer position on the screen (XQueryPointer).
class X11Cursor final : public Cursor {
 public:
  explicit X11Cursor(Connection& connection) : connection_(connection) {}
  Result<std::array<std::int32_t, 2>> position() override;

 private:
  Connection& connection_;
};

// Captures a window through XComposite (the window redirected off-screen and its pixmap named), XDamage (new
// content) and XShm (reading), on a thread with its own connection. DestroyNotify closes the capture item.
class X11CaptureService final : public CaptureService {
 public:
  explicit X11CaptureService(std::string display_name) : display_name_(std::move(display_name)) {}
  const CaptureNames& names() const override;
  Result<std::unique_ptr<CaptureControl>> start(WindowId window, const CaptureSettings& settings,
                                                std::unique_ptr<CaptureHandler> handler) override;

 private:
  std::string display_name_;
};

// Every X11 facility above on one connection, as a program composes them.
struct Desktop {
  static Result<std::unique_ptr<Desktop>> open(const std::string& display_name = {}) {
    auto connection = Connection::open(display_name);
    if (!connection) return std::unexpected(std::move(connection).error());
    return std::unique_ptr<Desktop>(new Desktop(std::move(*connection)));
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  Connection connection;
  X11WindowSystem windows{connection};
  X11WindowGrabber grabber{connection};
  X11CaptureService capture{connection.name()};
  X11Cursor cursor{connection};

 private:
  explicit Desktop(Connection c) : connection(std::move(c)) {}
};

}  // namespace k7::platform::x11
