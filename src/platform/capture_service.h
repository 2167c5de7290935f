#pragma once
// The window-capture service: a capture thread per captured window that calls a handler for every frame and when
// the captured window goes away.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/window_system.h"
#include "util/result.h"

namespace k7::platform {

// What a capture asks of the service. A service that cannot honour a setting refuses to start.
struct CaptureSettings {
  enum class PixelFormat { rgba8 };  // R8G8B8A8 (DXGI format 28)
  PixelFormat pixel_format = PixelFormat::rgba8;
  bool capture_cursor = false;             // IsCursorCaptureEnabled
  bool border_required = false;            // IsBorderRequired
  bool include_secondary_windows = false;  // IncludeSecondaryWindows
};

// The names the capture texts and frame labels use for this service.
struct CaptureNames {
  std::string_view facility;    // leads every error text of the capture path ("WGC")
  std::string_view label;       // source label of a one-shot frame ("windows-graphics-capture+d3d11")
  std::string_view live_label;  // source label of a live frame ("windows-graphics-capture+d3d11-live")
};

// One arriving frame, valid during the frame callback only.
class CaptureFrame {
 public:
  virtual ~CaptureFrame() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // Maps the frame's pixels and copies them into `out` without row padding: width * 4 bytes per row, rows in
  // order, R, G, B, A. `out` is resized to what was copied (its capacity may be reused). Fails when the buffer
  // cannot be mapped.
  virtual Status read_pixels(std::vector<std::uint8_t>& out) = 0;

  // A window that changes often sends more frames than anyone looks at. Where the capture can offer the
  // window's picture again (`can_wait`), the callback may leave the frame unread: the capture then offers the
  // window's pixels of that moment once `CaptureControl::offer_again` asks for them, and reads no further
  // change of the window until then (a frame it cannot offer again, say because the window is going out of
  // view, it offers with `can_wait` false).
  bool can_wait() const { return can_wait_; }
  void leave_unread() { left_unread_ = can_wait_; }
  bool left_unread() const { return left_unread_; }

 protected:
  explicit CaptureFrame(bool can_wait = false) : can_wait_(can_wait) {}

 private:
  bool can_wait_;
  bool left_unread_ = false;
};

// Handed to the frame callback: asks the capture to end once the callback has returned.
class StopRequest {
 public:
  void request_stop() { requested_ = true; }
  bool requested() const { return requested_; }

 private:
  bool requested_ = false;
};

// Called on the capture thread. An error returned by a callback ends the capture and becomes the thread's result.
class CaptureHandler {
 public:
  virtual ~CaptureHandler() = default;
  virtual Status on_frame(CaptureFrame& frame, StopRequest& stop) = 0;
  // The captured window was destroyed; the capture ends after this call.
  virtual Status on_closed() = 0;
};

// Controls one running capture. Destroying it stops the capture and waits for its thread.
class CaptureControl {
 public:
  virtual ~CaptureControl() = default;
  // Ends the capture and waits until its thread has finished; gives the thread's result.
  virtual Status stop() = 0;
  // Only waits until the thread has finished; gives the thread's result.
  virtual Status wait() = 0;
  // Offers the frame the handler last left unread again (see CaptureFrame::can_wait), on the capture thread
  // and as soon as it can; nothing when no frame was left unread.
  virtual void offer_again() {}
};

class CaptureService {
 public:
  virtual ~CaptureService() = default;
  virtual const CaptureNames& names() const = 0;
  // Starts capturing `window` on a new thread that owns `handler` until it ends. Frames follow the window's size.
  // Fails when the capture cannot be started, including when a setting is not supported.
  virtual Result<std::unique_ptr<CaptureControl>> start(WindowId window, const CaptureSettings& settings,
                                                        std::unique_ptr<CaptureHandler> handler) = 0;
};

}  // namespace k7::platform
