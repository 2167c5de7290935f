#pragma once
// A scriptable desktop for tests: top-level windows with titles, geometry, owners, styles and pixels; a capture
// service that delivers a window's pixels on its own thread whenever they change; a fallback grabber.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "platform/capture_service.h"
#include "platform/window_grabber.h"
#include "platform/window_system.h"

namespace k7::platform::fake {

inline constexpr std::uint32_t kOwnProcess = 1000;
inline constexpr std::uint32_t kGameProcess = 2000;

struct FakeWindow {
  WindowId id = 0;  // 0: assigned by `add_window`
  std::string title;
  std::optional<std::string> title_error;  // reading the title fails with this text
  std::optional<std::string> reread_title_error;  // only a read after the walk fails (the title changed meanwhile)
  bool visible = true;
  std::uint32_t owner_process = kGameProcess;
  std::optional<std::string> client_rect_error;  // reading the client rectangle fails with this text
  std::optional<std::string> window_rect_error;
  bool child_style = false;
  bool tool_window = false;
  bool minimized = false;  // while set, captures deliver no frame
  Rect window_rect;        // screen coordinates
  Rect client_rect;        // origin (0, 0)
  Point client_origin;     // screen position of the client area's top-left corner
  image::Rgba8 content;    // what a capture or grab of the window shows
  std::uint64_t content_version = 0;
};

// A window at `origin` whose client area is `content`, framed by an 8-pixel border and a 30-pixel title bar.
FakeWindow framed_window(std::string title, Point origin, image::Rgba8 content);

class FakeDesktop final : public WindowSystem {
 public:
  // Adds a window at the end of the enumeration order; returns its id.
  WindowId add_window(FakeWindow window);
  // Shows new pixels in the window (its client size follows them); running captures deliver a frame.
  void set_content(WindowId id, image::Rgba8 content);
  void set_minimized(WindowId id, bool minimized);
  // Changes any other field of the window.
  void update(WindowId id, const std::function<void(FakeWindow&)>& change);
  // Destroys the window: captures of it receive their closed callback.
  void close_window(WindowId id);
  // Makes the enumeration itself fail (nullopt: succeed again).
  void set_enumeration_error(std::optional<std::string> error);

  std::uint32_t own_process_id() override { return kOwnProcess; }
  Result<std::vector<TopLevelWindow>> top_level_windows() override;
  std::optional<WindowId> find_window_by_title(std::string_view title) override;
  Result<std::string> window_title(WindowId window) override;
  Result<Rect> window_rect(WindowId window) override;
  bool window_in_view(WindowId window) override;  // visible and not minimised
  Result<Rect> client_rect(WindowId window) override;
  Result<Point> client_to_screen(WindowId window, Point client_point) override;

 private:
  friend class FakeCaptureService;
  friend class FakeWindowGrabber;
  FakeWindow* find(WindowId id);  // mutex_ held

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FakeWindow> windows_;
  std::optional<std::string> enumeration_error_;
  WindowId next_id_ = 0x100;
};

// Delivers the captured window's content: once at the start (unless minimised), then at every change; a frame
// the handler leaves unread is offered again when the control asks (or when the window is minimised).
class FakeCaptureService final : public CaptureService {
 public:
  explicit FakeCaptureService(FakeDesktop& desktop) : desktop_(desktop) {}

  const CaptureNames& names() const override;
  Result<std::unique_ptr<CaptureControl>> start(WindowId window, const CaptureSettings& settings,
                                                std::unique_ptr<CaptureHandler> handler) override;

  // Scripted behaviour, applied to the next start or the next frames.
  void fail_start(std::optional<std::string> error);
  void fail_mapping(std::optional<std::string> error);  // frames cannot be mapped
  void shorten_buffers(bool shorten);                   // frames map 4 bytes short of their size

  // What a test can observe.
  std::optional<CaptureSettings> last_settings();
  int running_captures();
  int frames_read();  // the frames whose pixels a handler read, over all captures

 private:
  struct Script {
    std::optional<std::string> start_error;
    std::optional<std::string> map_error;
    bool short_buffers = false;
  };
  class Control;
  void run(WindowId window, CaptureHandler& handler, std::atomic<bool>& stop_requested,
           std::atomic<bool>& offer_requested, Status& result);

  FakeDesktop& desktop_;
  std::mutex script_mutex_;
  Script script_;
  std::optional<CaptureSettings> last_settings_;
  std::atomic<int> running_{0};
  std::atomic<int> reads_{0};
};

// Lists every visible window with a readable title at its window rectangle's origin; grabs its content.
class FakeWindowGrabber final : public WindowGrabber {
 public:
  explicit FakeWindowGrabber(FakeDesktop& desktop) : desktop_(desktop) {}

  Result<std::vector<GrabbableWindow>> windows() override;
  Result<image::Rgba8> grab(const GrabbableWindow& window) override;

  void fail_list(std::optional<std::string> error);
  void fail_grab(std::optional<std::string> error);

 private:
  FakeDesktop& desktop_;
  std::mutex mutex_;
  std::optional<std::string> list_error_;
  std::optional<std::string> grab_error_;
};

}  // namespace k7::platform::fake
