/*
 * Implements the test desktop and the two services that read it. FakeDesktop keeps its windows
 * under one mutex and wakes a condition variable after every change. FakeCaptureService runs one
 * thread per capture; each thread waits on that variable and hands copies of a window's pixels to
 * the handler. FakeWindowGrabber reads the same window list on demand. Content changes are tracked
 * by content_version, which a capture thread compares with the version it last delivered. The only
 * nested locking here is the desktop mutex followed by the capture service's script mutex.
 */
#include "platform/fake/fake_desktop.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace k7::platform::fake {
namespace {

// The frame framed_window adds around the client area: 8 pixels on the left, right and bottom, and
// 30 above.
constexpr std::int32_t kBorder = 8;
constexpr std::int32_t kTitleBar = 30;

// Holds references, not copies: image_ and map_error_ point at locals of run that outlive the
// handler call, and reads_ points at the service's counter.
class FakeFrame final : public CaptureFrame {
 public:
  FakeFrame(const image::Rgba8& image, const std::optional<std::string>& map_error, bool short_buffer,
            bool can_wait, std::atomic<int>& reads)
      : CaptureFrame(can_wait), image_(image), map_error_(map_error), short_buffer_(short_buffer), reads_(reads) {}
  std::uint32_t width() const override { return image_.width; }
  std::uint32_t height() const override { return image_.height; }
  Status read_pixels(std::vector<std::uint8_t>& out) override {
    // The count is taken before the mapping check, so frames_read also counts reads that fail.
    ++reads_;
    if (map_error_) return fail_text(*map_error_);
    // With short buffers the copy drops the last 4 bytes, so a 2x2 image of 16 bytes yields 12. An
    // image under 4 bytes yields nothing.
    const std::size_t cut = short_buffer_ ? std::min<std::size_t>(4, image_.pixels.size()) : 0;
    out.assign(image_.pixels.begin(), image_.pixels.end() - std::ptrdiff_t(cut));
    return {};
  }

 private:
  const image::Rgba8& image_;
  const std::optional<std::string>& map_error_;
  bool short_buffer_;
  std::atomic<int>& reads_;
};

Result<std::string> window_missing() { return fail("invalid window handle"); }

}  // namespace

FakeWindow framed_window(std::string title, Point origin, image::Rgba8 content) {
  FakeWindow w;
  w.title = std::move(title);
  const auto width = std::int32_t(content.width);
  const auto height = std::int32_t(content.height);
  // Origin (100, 200) with 640x480 content gives window rect {92, 170, 748, 688} and client rect
  // {0, 0, 640, 480}.
  w.window_rect = {origin.x - kBorder, origin.y - kTitleBar, origin.x + width + kBorder, origin.y + height + kBorder};
  w.client_rect = {0, 0, width, height};
  w.client_origin = origin;
  w.content = std::move(content);
  return w;
}

// --- FakeDesktop -----------------------------------------------------------------------------------------------

FakeWindow* FakeDesktop::find(WindowId id) {
  // The caller holds mutex_. The pointer goes into windows_ and is invalidated by add_window or
  // close_window, so it is used only under the lock. With equal ids the first window wins.
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const FakeWindow& w) { return w.id == id; });
  return it == windows_.end() ? nullptr : &*it;
}

WindowId FakeDesktop::add_window(FakeWindow window) {
  std::lock_guard lock(mutex_);
  // Only id 0 draws from next_id_, which starts at 0x100; an id the caller chose is kept as given.
  if (window.id == 0) window.id = next_id_++;
  windows_.push_back(std::move(window));
  changed_.notify_all();
  return windows_.back().id;
}

void FakeDesktop::update(WindowId id, const std::function<void(FakeWindow&)>& change) {
  {
    std::lock_guard lock(mutex_);
    // change runs under mutex_, so it must not call back into the desktop; an unknown id is
    // ignored. The notification follows the unlock, so woken capture threads can take the lock at
    // once.
    if (FakeWindow* w = find(id)) change(*w);
  }
  changed_.notify_all();
}

void FakeDesktop::set_content(WindowId id, image::Rgba8 content) {
  update(id, [&](FakeWindow& w) {
    // Client rects start at (0, 0), so right and bottom are the size. Going from 640 to 800 wide
    // gives dw 160, and the window rect grows by the same amount, keeping its left and top.
    const auto dw = std::int32_t(content.width) - w.client_rect.right;
    const auto dh = std::int32_t(content.height) - w.client_rect.bottom;
    w.client_rect.right += dw;
    w.client_rect.bottom += dh;
    w.window_rect.right += dw;
    w.window_rect.bottom += dh;
    w.content = std::move(content);
    ++w.content_version;
  });
}

void FakeDesktop::set_minimized(WindowId id, bool minimized) {
  update(id, [&](FakeWindow& w) {
    if (w.minimized && !minimized) ++w.content_version;  // a window restored draws itself again
    w.minimized = minimized;
  });
}

void FakeDesktop::close_window(WindowId id) {
  {
    std::lock_guard lock(mutex_);
    // Once the window is removed, run's find fails, so each capture of it calls on_closed.
    std::erase_if(windows_, [&](const FakeWindow& w) { return w.id == id; });
  }
  changed_.notify_all();
}

void FakeDesktop::set_enumeration_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = std::move(error);
}

Result<std::vector<TopLevelWindow>> FakeDesktop::top_level_windows() {
  std::lock_guard lock(mutex_);
  if (enumeration_error_) return fail_text(*enumeration_error_);
  std::vector<TopLevelWindow> out;
  for (const FakeWindow& w : windows_) {
    TopLevelWindow t;
    t.id = w.id;
    t.visible = w.visible;
    t.owner_process = w.owner_process;
    t.client_rect_readable = !w.client_rect_error;
    t.child_style = w.child_style;
    t.tool_window = w.tool_window;
    // A title error is carried per window instead of failing the walk. reread_title_error is not
    // read here, so such a window enumerates with its title and fails only in window_title.
    t.title = w.title_error ? Result<std::string>(fail_text(*w.title_error)) : w.title;
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<WindowId> FakeDesktop::find_window_by_title(std::string_view title) {
  std::lock_guard lock(mutex_);
  for (const FakeWindow& w : windows_) {
    // Windows whose title cannot be read never match; the first match in enumeration order wins.
    if (!w.title_error && w.title == title) return w.id;
  }
  return std::nullopt;
}

Result<std::string> FakeDesktop::window_title(WindowId window) {
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(window);
  if (!w) return window_missing();
  if (w->title_error) return fail_text(*w->title_error);
  if (w->reread_title_error) return fail_text(*w->reread_title_error);
  return w->title;
}

bool FakeDesktop::window_in_view(WindowId window) {
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(window);
  return w && w->visible && !w->minimized;
}

Result<Rect> FakeDesktop::window_rect(WindowId window) {
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(window);
  // Carries the std::string failure over into this function's error type with the same text.
  if (!w) return std::unexpected(window_missing().error());
  if (w->window_rect_error) return fail_text(*w->window_rect_error);
  return w->window_rect;
}

Result<Rect> FakeDesktop::client_rect(WindowId window) {
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(window);
  if (!w) return std::unexpected(window_missing().error());
  if (w->client_rect_error) return fail_text(*w->client_rect_error);
  return w->client_rect;
}

Result<Point> FakeDesktop::client_to_screen(WindowId window, Point p) {
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(window);
  if (!w) return std::unexpected(window_missing().error());
  // Only the origin offset is applied: the point is not checked against the client rect, and
  // client_rect_error does not affect it.
  return Point{w->client_origin.x + p.x, w->client_origin.y + p.y};
}

// --- FakeCaptureService ----------------------------------------------------------------------------------------

class FakeCaptureService::Control final : public CaptureControl {
 public:
  Control(FakeCaptureService& service, WindowId window, std::unique_ptr<CaptureHandler> handler)
      : service_(service) {
    // The thread owns the handler and writes stop_requested_, offer_requested_ and result_ through
    // references. These stay valid because the destructor joins the thread first.
    thread_ = std::thread([this, window, h = std::move(handler)]() mutable {
      service_.run(window, *h, stop_requested_, offer_requested_, result_);
      h.reset();  // the handler (and whatever it holds) goes with the thread
      // The decrement follows the handler's destruction, so once the count drops, that thread's
      // handler is gone.
      --service_.running_;
    });
  }
  ~Control() override { (void)stop(); }
  Status stop() override {
    {
      std::lock_guard lock(service_.desktop_.mutex_);
      // Setting the flag under the desktop mutex means run cannot check its predicate, miss the
      // flag and then sleep through the notification.
      stop_requested_ = true;
    }
    service_.desktop_.changed_.notify_all();
    return wait();
  }
  Status wait() override {
    // A second call finds the thread already joined and returns the stored result again.
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  void offer_again() override {
    {
      std::lock_guard lock(service_.desktop_.mutex_);
      offer_requested_ = true;
    }
    service_.desktop_.changed_.notify_all();
  }

 private:
  FakeCaptureService& service_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> offer_requested_{false};
  Status result_;
  std::thread thread_;
};

const CaptureNames& FakeCaptureService::names() const {
  // The same texts the capture path reports for this service.
  static constexpr CaptureNames kNames{"WGC", "windows-graphics-capture+d3d11", "windows-graphics-capture+d3d11-live"};
  return kNames;
}

void FakeCaptureService::fail_start(std::optional<std::string> error) {
  std::lock_guard lock(script_mutex_);
  script_.start_error = std::move(error);
}

void FakeCaptureService::fail_mapping(std::optional<std::string> error) {
  std::lock_guard lock(script_mutex_);
  script_.map_error = std::move(error);
}

void FakeCaptureService::shorten_buffers(bool shorten) {
  std::lock_guard lock(script_mutex_);
  script_.short_buffers = shorten;
}

std::optional<CaptureSettings> FakeCaptureService::last_settings() {
  std::lock_guard lock(script_mutex_);
  return last_settings_;
}

int FakeCaptureService::running_captures() { return running_.load(); }

int FakeCaptureService::frames_read() { return reads_.load(); }

Result<std::unique_ptr<CaptureControl>> FakeCaptureService::start(WindowId window, const CaptureSettings& settings,
                                                                   std::unique_ptr<CaptureHandler> handler) {
  {
    std::lock_guard lock(script_mutex_);
    // Recorded before the scripted failure, so last_settings also shows the settings of a start
    // that failed.
    last_settings_ = settings;
    if (script_.start_error) return fail_text(*script_.start_error);
  }
  {
    std::lock_guard lock(desktop_.mutex_);
    // An unknown window fails before running_ is counted and before any thread starts.
    if (!desktop_.find(window)) return fail("invalid window handle");
  }
  ++running_;
  return std::make_unique<Control>(*this, window, std::move(handler));
}

// A frame left unread is offered again, with the window's content of that moment, when the control asks for
// it, or at once (unable to wait) when the window is minimised.
void FakeCaptureService::run(WindowId window, CaptureHandler& handler, std::atomic<bool>& stop_requested,
                             std::atomic<bool>& offer_requested, Status& result) {
  // delivered is the content_version last handed to the handler. It starts empty, so the first
  // wake sends a frame at once unless the window is minimised. unread means the handler left the
  // last frame unread.
  std::optional<std::uint64_t> delivered;
  bool unread = false;
  std::unique_lock lock(desktop_.mutex_);
  for (;;) {
    // A stop or a vanished window wakes the thread first. With a frame left unread it waits for
    // offer_again or a minimise and ignores version changes meanwhile. Otherwise it waits for an
    // undelivered version while the window is not minimised.
    desktop_.changed_.wait(lock, [&] {
      const FakeWindow* w = desktop_.find(window);
      if (stop_requested || !w) return true;
      if (unread) return offer_requested || w->minimized;
      return !w->minimized && delivered != w->content_version;
    });
    // A stop wins over a closed window; result then keeps the last handler result or its initial
    // value.
    if (stop_requested) return;
    const FakeWindow* w = desktop_.find(window);
    if (!w) {
      // Unlocked so on_closed may call into the desktop; its Status becomes the capture's result.
      lock.unlock();
      result = handler.on_closed();
      return;
    }
    // Copied under the lock because set_content may replace content once the lock is released; the
    // frame refers to this copy.
    const image::Rgba8 pixels = w->content;
    const std::optional<std::uint64_t> before = delivered;
    delivered = w->content_version;
    offer_requested = false;
    // A minimised window only gets here as the offer of an unread frame, and that frame cannot
    // wait again.
    const bool can_wait = !w->minimized;
    Script script;
    {
      std::lock_guard script_lock(script_mutex_);
      // Copied so the frame's reference to map_error stays fixed while the test changes the
      // script.
      script = script_;
    }
    // The handler runs without the desktop lock, so it can call offer_again or the desktop's
    // methods without deadlocking.
    lock.unlock();
    FakeFrame frame(pixels, script.map_error, script.short_buffers, can_wait, reads_);
    StopRequest stop;
    result = handler.on_frame(frame, stop);
    // An error or a stop request ends the thread, with result holding on_frame's Status.
    if (!result || stop.requested()) return;
    lock.lock();
    unread = frame.left_unread();
    // While the frame waits, its version counts as not delivered. The re-offer copies the content
    // current at that time and records that version.
    if (unread) delivered = before;
  }
}

// --- FakeWindowGrabber -----------------------------------------------------------------------------------------

void FakeWindowGrabber::fail_list(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  list_error_ = std::move(error);
}

void FakeWindowGrabber::fail_grab(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  grab_error_ = std::move(error);
}

Result<std::vector<GrabbableWindow>> FakeWindowGrabber::windows() {
  {
    std::lock_guard lock(mutex_);
    // The grabber's own lock is released before the desktop's is taken, so the two are never held
    // together.
    if (list_error_) return fail_text(*list_error_);
  }
  std::lock_guard lock(desktop_.mutex_);
  std::vector<GrabbableWindow> out;
  for (const FakeWindow& w : desktop_.windows_) {
    // Minimised windows are still listed; the position is the window rect's top-left, not the
    // client area's.
    if (w.visible && !w.title_error) out.push_back({w.id, w.title, w.window_rect.left, w.window_rect.top});
  }
  return out;
}

Result<image::Rgba8> FakeWindowGrabber::grab(const GrabbableWindow& window) {
  {
    std::lock_guard lock(mutex_);
    if (grab_error_) return fail_text(*grab_error_);
  }
  std::lock_guard lock(desktop_.mutex_);
  const FakeWindow* w = desktop_.find(window.id);
  // Looked up by id only, so the title and position in window are not checked; a minimised window
  // still gives its content.
  if (!w) return fail("window is gone");
  return w->content;
}

}  // namespace k7::platform::fake
