#pragma once
// The game window, its client area, and one-shot frames of it (graphics capture, else the fallback window grab).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/channel.h"
#include "image/image.h"
#include "platform/capture_service.h"
#include "platform/services.h"
#include "platform/window_grabber.h"
#include "platform/window_system.h"
#include "util/result.h"

namespace k7::capture {

inline constexpr std::string_view kGameWindowTitle = "Kharos VII";
inline constexpr std::string_view kGameWindowNotFound =
    "Kharos VII window not found - is the game running and not minimized?";
inline constexpr std::string_view kGrabFallbackLabel = "grab-fallback";

// One captured frame of the game window.
struct CapturedFrame {
  // The pixels, never empty in a frame a capture returns. Shared, not copied: a live frame is the capture's
  // newest frame itself, which stays unchanged while anyone holds it.
  std::shared_ptr<const image::Rgba8> image;
  std::string title;   // the window's title when the frame was taken
  std::string source;  // the capture path's label
  std::int32_t x = 0;  // the game's client area on the screen (or a substitute, see the capture paths)
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  platform::WindowId window = 0;  // the window the frame was taken from
};

// The game's client area in screen pixels.
struct GameClientRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const GameClientRect&) const = default;
};

// The platform facilities the capture uses.
struct Backend {
  platform::WindowSystem& windows;
  platform::CaptureService& service;
  platform::WindowGrabber& grabber;
  // How long a capture start waits for its first frame.
  std::chrono::milliseconds first_frame_wait = std::chrono::seconds(3);
};

inline Backend backend_of(platform::Services& services) {
  return Backend{services.windows, services.capture, services.grabber};
}

// The settings of every capture: RGBA8, no cursor, no border, no secondary windows.
inline constexpr platform::CaptureSettings kCaptureSettings{};

// right - left with i32 saturation, raised to 0 when negative.
std::uint32_t extent(std::int32_t low, std::int32_t high);

// True for a title that contains "kharos vii", or is exactly "kharos 7", after full Unicode lower-casing.
bool is_game_window_title(std::string_view title);

// The first top-level window, in the system's order, that passes the walk's filters and the title test.
Result<platform::WindowId> find_game_window(const Backend& backend);
// The first window of the grabber's own list whose title passes the title test.
Result<platform::GrabbableWindow> find_game_window_fallback(const Backend& backend);
// The client area of the window titled exactly "Kharos VII"; absent when there is none or it cannot be read.
std::optional<GameClientRect> game_client_rect(const Backend& backend);

// One frame through the capture service; waits at most `first_frame_wait` for it.
Result<CapturedFrame> capture_frame_os_api(const Backend& backend);
// One frame through the fallback grabber.
Result<CapturedFrame> capture_frame_fallback(const Backend& backend);
// The capture service, else the fallback grab.
Result<CapturedFrame> capture_game_frame(const Backend& backend);

// The one-shot capture's hand-over: one image or one error text.
using GrabChannel = OneShotChannel<Result<image::Rgba8>>;

// Frame handler of a one-shot capture (capture thread): hands the first frame over and asks the capture to stop.
Status on_grab_frame(GrabChannel::Sender& hand_over, platform::CaptureFrame& frame, platform::StopRequest& stop,
                     std::string_view facility);
// Closed handler of a one-shot capture (capture thread).
Status on_grab_capture_closed(GrabChannel::Sender& hand_over, std::string_view facility);

// True when `pixels` holds a whole width x height RGBA image (at least width * height * 4 bytes, the product not
// overflowing); bytes past the image are dropped. Shared by the one-shot and the live frame handlers.
bool fit_rgba_buffer(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height);

}  // namespace k7::capture
