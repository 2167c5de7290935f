/*
 * Finds the game window and takes one frame of it, through the platform capture service first and
 * a plain window grab second. On the service path, a GrabHandler on the capture thread sends the
 * first frame or an error through a one-shot channel and asks the capture to stop. Meanwhile the
 * calling thread waits on that channel until first_frame_wait runs out. Both paths return the
 * frame with the game's on-screen geometry.
 */
#include "capture/capture.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "util/text.h"

namespace k7::capture {
namespace {

using platform::CaptureFrame;
using platform::StopRequest;

// Forwards the service's callbacks to the free handlers with its own sender. When the handler is
// destroyed, the sender's destructor marks the sending side gone, so a waiting receiver sees
// disconnected instead of waiting out the deadline.
class GrabHandler final : public platform::CaptureHandler {
 public:
  GrabHandler(GrabChannel::Sender sender, std::string_view facility)
      : sender_(std::move(sender)), facility_(facility) {}
  Status on_frame(CaptureFrame& frame, StopRequest& stop) override {
    return on_grab_frame(sender_, frame, stop, facility_);
  }
  Status on_closed() override { return on_grab_capture_closed(sender_, facility_); }

 private:
  GrabChannel::Sender sender_;
  std::string_view facility_;
};

std::string_view receive_failure_text(ReceiveFailure failure) {
  return failure == ReceiveFailure::timed_out ? "timed out waiting on channel"
                                              : "channel is empty and sending half is closed";
}

}  // namespace

// Works in 64 bits so high - low cannot overflow: low = -2147483648 and high = 2147483647 give
// 4294967295, clamped to 2147483647, and high < low gives 0.
std::uint32_t extent(std::int32_t low, std::int32_t high) {
  const std::int64_t d = std::int64_t(high) - std::int64_t(low);
  return std::uint32_t(std::clamp<std::int64_t>(d, 0, std::numeric_limits<std::int32_t>::max()));
}

bool is_game_window_title(std::string_view title) {
  const std::string lower = text::to_lower(title);
  // Any title containing "kharos vii" matches, but "kharos 7" matches only as the whole title.
  return lower.find("kharos vii") != std::string::npos || lower == "kharos 7";
}

Result<platform::WindowId> find_game_window(const Backend& backend) {
  auto windows = backend.windows.top_level_windows();
  if (!windows) return fail("{} window enumeration failed: {}", backend.service.names().facility, windows.error());
  const std::uint32_t own = backend.windows.own_process_id();
  for (const auto& w : *windows) {
    // Skips invisible, child-style, tool and untitled windows, windows of this process, and
    // windows whose client area cannot be read.
    const bool kept = w.visible && w.owner_process != own && w.client_rect_readable && !w.child_style &&
                      !w.tool_window && w.title.has_value();
    if (kept && is_game_window_title(*w.title)) return w.id;
  }
  return fail_text(std::string(kGameWindowNotFound));
}

Result<platform::GrabbableWindow> find_game_window_fallback(const Backend& backend) {
  auto windows = backend.grabber.windows();
  if (!windows) return fail("grab window list failed: {}", windows.error());
  for (auto& w : *windows) {
    if (is_game_window_title(w.title)) return std::move(w);
  }
  return fail_text(std::string(kGameWindowNotFound));
}

std::optional<GameClientRect> game_client_rect(const Backend& backend) {
  // Looks up the exact title, which may not be the window found by the looser title test; callers
  // supply their own fallback when this is absent.
  const auto window = backend.windows.find_window_by_title(kGameWindowTitle);
  if (!window) return std::nullopt;
  const auto client = backend.windows.client_rect(*window);
  if (!client) return std::nullopt;
  // The screen position of the client area comes from mapping client point (0, 0), not from the
  // client rect.
  const auto origin = backend.windows.client_to_screen(*window, {0, 0});
  if (!origin) return std::nullopt;
  return GameClientRect{origin->x, origin->y, extent(client->left, client->right),
                        extent(client->top, client->bottom)};
}

bool fit_rgba_buffer(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height) {
  std::size_t need = 0;
  // Both products are checked for overflow: 1920 x 1080 needs 8294400 bytes, so a buffer of
  // 8294656 is cut to 8294400 and one of 8294399 is refused.
  if (__builtin_mul_overflow(std::size_t(width), std::size_t(height), &need) ||
      __builtin_mul_overflow(need, std::size_t(4), &need) || pixels.size() < need) {
    return false;
  }
  pixels.resize(need);
  return true;
}

Status on_grab_frame(GrabChannel::Sender& hand_over, CaptureFrame& frame, StopRequest& stop,
                     std::string_view facility) {
  std::vector<std::uint8_t> pixels;
  if (auto read = frame.read_pixels(pixels); !read) return fail("{} frame buffer failed: {}", facility, read.error());
  const std::uint32_t width = frame.width();
  const std::uint32_t height = frame.height();
  // A short buffer is sent as an error rather than dropped, so the waiting caller gets an answer
  // instead of timing out.
  if (!fit_rgba_buffer(pixels, width, height)) {
    hand_over.send(fail("{} returned invalid RGBA buffer for {}x{}", facility, width, height));
  } else {
    image::Rgba8 image;
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    hand_over.send(std::move(image));
  }
  // Stop is asked on both branches; the channel keeps only the first value, so later frames would
  // be ignored anyway.
  stop.request_stop();
  return {};
}

Status on_grab_capture_closed(GrabChannel::Sender& hand_over, std::string_view facility) {
  hand_over.send(fail("K7 capture item closed during {} capture", facility));
  return {};
}

Result<CapturedFrame> capture_frame_os_api(const Backend& backend) {
  const platform::CaptureNames& names = backend.service.names();
  const platform::WindowId window = K7_TRY(find_game_window(backend));
  auto title = backend.windows.window_title(window);
  if (!title) return fail("{} title read failed: {}", names.facility, title.error());
  const auto rect = backend.windows.window_rect(window);
  if (!rect) return fail("{} window rect failed: {}", names.facility, rect.error());
  // Prefers the client area of the exactly titled window, else the found window's rect stands in.
  const GameClientRect geometry = game_client_rect(backend).value_or(
      GameClientRect{rect->left, rect->top, extent(rect->left, rect->right), extent(rect->top, rect->bottom)});

  auto [sender, receiver] = GrabChannel::make();
  auto control = backend.service.start(window, kCaptureSettings,
                                       std::make_unique<GrabHandler>(std::move(sender), names.facility));
  if (!control) return fail("{} capture start failed: {}", names.facility, control.error());

  // Three outcomes: a frame, an error text the handler sent, or a ReceiveFailure when the deadline
  // passed or the sender was destroyed.
  auto result = receiver.receive_until(std::chrono::steady_clock::now() + backend.first_frame_wait);
  if (result && result->has_value()) {
    (void)(*control)->wait();  // the handler has asked the capture to stop
    return CapturedFrame{std::make_shared<const image::Rgba8>(std::move(**result)),
                         std::move(*title),
                         std::string(names.label),
                         geometry.x,
                         geometry.y,
                         geometry.width,
                         geometry.height,
                         window};
  }
  (void)(*control)->stop();
  // The handler's own error text passes through unchanged.
  if (result) return std::unexpected(std::move(result->error()));
  return fail("{} timed out waiting for first K7 frame: {}", names.facility, receive_failure_text(result.error()));
}

Result<CapturedFrame> capture_frame_fallback(const Backend& backend) {
  const platform::GrabbableWindow window = K7_TRY(find_game_window_fallback(backend));
  std::string title = window.title;
  auto image = backend.grabber.grab(window);
  if (!image) return fail("grab capture failed: {}", image.error());
  const std::uint32_t width = image->width;
  const std::uint32_t height = image->height;
  return CapturedFrame{std::make_shared<const image::Rgba8>(std::move(*image)),
                       std::move(title),
                       std::string(kGrabFallbackLabel),
                       window.x,
                       window.y,
                       width,
                       height,
                       window.id};
}

Result<CapturedFrame> capture_game_frame(const Backend& backend) {
  auto frame = capture_frame_os_api(backend);
  if (frame) return frame;
  auto fallback = capture_frame_fallback(backend);
  if (fallback) return fallback;
  return fail("{} capture failed: {}; grab fallback failed: {}", backend.service.names().facility, frame.error(),
              fallback.error());
}

}  // namespace k7::capture
