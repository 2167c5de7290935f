// Window capture through XComposite + XDamage + XShm on a thread with its own connection.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/x11/x11_platform.h"
#include "platform/x11/x11_support.h"

namespace k7::platform::x11 {
namespace {

// A frame of the capture: the window's named pixmap, read when the handler maps it.
class PixmapFrame final : public CaptureFrame {
 public:
  PixmapFrame(DrawableReader& reader, Pixmap pixmap, int border, std::uint32_t width, std::uint32_t height,
              bool can_wait)
      : CaptureFrame(can_wait), reader_(reader), pixmap_(pixmap), border_(border), width_(width), height_(height) {}
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  Status read_pixels(std::vector<std::uint8_t>& out) override {
    return reader_.read(pixmap_, border_, border_, width_, height_, out);
  }

 private:
  DrawableReader& reader_;
  Pixmap pixmap_;
  int border_;  // the named pixmap includes the window's border
  std::uint32_t width_, height_;
};

class X11Capture final : public CaptureControl {
 public:
  X11Capture(Display* display, Window window, const XWindowAttributes& a, Damage damage, int damage_event,
             int wake_fd, std::unique_ptr<CaptureHandler> handler)
      : display_(display), window_(window), attributes_(a), damage_(damage), damage_event_(damage_event),
        wake_fd_(wake_fd), handler_(std::move(handler)) {
    thread_ = std::thread([this] { run(); });
  }
  ~X11Capture() override {
    (void)stop();
    close(wake_fd_);
  }

  Status stop() override {
    stop_requested_ = true;
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    return wait();
  }
  Status wait() override {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  void offer_again() override {
    offer_requested_ = true;
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }

 private:
  void run();
  void deliver_frames(DrawableReader& reader, Pixmap& pixmap, bool& closed);
  bool rename_pixmap(Pixmap& pixmap);

  Display* display_;
  Window window_;
  XWindowAttributes attributes_;
  Damage damage_;
  int damage_event_;
  int wake_fd_;
  std::unique_ptr<CaptureHandler> handler_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> offer_requested_{false};
  Status result_;
  std::thread thread_;
};

bool X11Capture::rename_pixmap(Pixmap& pixmap) {
  if (pixmap) XFreePixmap(display_, pixmap);
  (void)sync_and_take_error(display_);
  pixmap = XCompositeNameWindowPixmap(display_, window_);
  if (sync_and_take_error(display_)) pixmap = None;  // not viewable (yet)
  return pixmap != None;
}

void X11Capture::run() {
  Pixmap pixmap = None;
  bool closed = false;
  {
    DrawableReader reader(display_, attributes_.visual, attributes_.depth);
    deliver_frames(reader, pixmap, closed);
  }
  if (pixmap) XFreePixmap(display_, pixmap);
  if (!closed) {
    XDamageDestroy(display_, damage_);
    XCompositeUnredirectWindow(display_, window_, CompositeRedirectAutomatic);
  }
  close_trapped_display(display_);
  handler_.reset();  // what the handler holds goes with the thread
}

// Delivers frames until the window closes, the handler fails or asks to stop, or the control stops the capture.
// A frame the handler leaves unread keeps the window's damage standing (so the server reports no further
// drawing) until the handler asks for it again or the window goes out of view; then the pixmap is read as it
// is at that moment.
void X11Capture::deliver_frames(DrawableReader& reader, Pixmap& pixmap, bool& closed) {
  auto width = std::uint32_t(attributes_.width);
  auto height = std::uint32_t(attributes_.height);
  bool viewable = attributes_.map_state == IsViewable;
  bool rename = true;
  bool dirty = true;    // the window's present content is the first frame
  bool unread = false;  // the handler left the window's present content unread

  // Offers the pixmap's present content; false when the capture is to end.
  const auto offer = [&](bool can_wait) {
    XDamageSubtract(display_, damage_, None, None);  // later drawing reports anew
    PixmapFrame frame(reader, pixmap, attributes_.border_width, width, height, can_wait);
    StopRequest stop;
    result_ = handler_->on_frame(frame, stop);
    unread = frame.left_unread();
    dirty = unread;
    return result_ && !stop.requested();
  };
  while (!stop_requested_) {
    while (XPending(display_)) {
      XEvent ev;
      XNextEvent(display_, &ev);
      if (ev.type == damage_event_ + XDamageNotify) {
        dirty = true;
      } else if (ev.type == ConfigureNotify && ev.xconfigure.window == window_) {
        if (std::uint32_t(ev.xconfigure.width) != width || std::uint32_t(ev.xconfigure.height) != height) {
          width = std::uint32_t(ev.xconfigure.width);
          height = std::uint32_t(ev.xconfigure.height);
          attributes_.border_width = ev.xconfigure.border_width;
          rename = dirty = true;  // a resized window has a new pixmap
        }
      } else if (ev.type == MapNotify && ev.xmap.window == window_) {
        viewable = rename = dirty = true;
      } else if (ev.type == UnmapNotify && ev.xunmap.window == window_) {
        // The pixmap keeps the window's last picture: a frame left unread is read now, as it can be offered
        // again no more.
        if (viewable && unread && !rename && !offer(false)) return;
        viewable = false;
      } else if (ev.type == DestroyNotify && ev.xdestroywindow.window == window_) {
        closed = true;
      }
    }
    if (closed) {
      result_ = handler_->on_closed();
      return;
    }
    if (viewable && rename && rename_pixmap(pixmap)) rename = false;
    if (viewable && !rename && dirty && (!unread || offer_requested_)) {
      offer_requested_ = false;
      if (!offer(true)) return;
      continue;  // collect what arrived while the handler ran
    }
    if (XPending(display_)) continue;
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
  }
}

}  // namespace

const CaptureNames& X11CaptureService::names() const {
  static constexpr CaptureNames kNames{"XComposite", "x11-composite", "x11-composite-live"};
  return kNames;
}

Result<std::unique_ptr<CaptureControl>> X11CaptureService::start(WindowId id, const CaptureSettings& settings,
                                                                  std::unique_ptr<CaptureHandler> handler) {
  if (settings.capture_cursor) return fail("cursor capture is not supported");
  if (settings.border_required) return fail("a capture border is not supported");
  if (settings.include_secondary_windows) return fail("capturing secondary windows is not supported");

  Display* d = K7_TRY(open_trapped_display(display_name_));
  auto give_up = [&](std::string why) -> Result<std::unique_ptr<CaptureControl>> {
    close_trapped_display(d);
    return fail_text(std::move(why));
  };
  int event_base = 0, error_base = 0, major = 0, minor = 2;
  if (!XCompositeQueryExtension(d, &event_base, &error_base) || !XCompositeQueryVersion(d, &major, &minor) ||
      (major == 0 && minor < 2)) {
    return give_up("the X server has no Composite extension 0.2");
  }
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(d, &damage_event, &damage_error)) return give_up("the X server has no Damage extension");

  const Window window = Window(id);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, window, &a)) {
    return give_up(fmt::format("window 0x{:x}: {}", id, sync_and_take_error(d).value_or("no attributes")));
  }
  XSelectInput(d, window, StructureNotifyMask);
  XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);  // before any pixmap is named
  const Damage damage = XDamageCreate(d, window, XDamageReportNonEmpty);
  if (auto error = sync_and_take_error(d)) return give_up(fmt::format("window 0x{:x}: {}", id, *error));

  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return give_up("eventfd failed");
  return std::make_unique<X11Capture>(d, window, a, damage, damage_event, wake_fd, std::move(handler));
}

}  // namespace k7::platform::x11
