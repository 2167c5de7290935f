#pragma once
// The live capture session: a capture thread that keeps the newest frame of the game window in a shared slot.
// Lock order: the owner's `live_capture` lock before a session's slot lock; the capture thread takes only the slot.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "image/image.h"
#include "platform/capture_service.h"
#include "util/result.h"
#include "util/slot.h"

namespace k7::capture {

// The newest frame of a session, shared by the session and its capture thread's handler. Takers share the
// frame; when the last holder of a replaced frame lets go, its pixels come back as `spare` for the capture
// thread to fill again. A session keeps two frames while takers let go of theirs in time: with the newest and
// a taken one alive and no spare, the capture thread waits for one to come back, at most `kReturnedFrameWait`,
// and then reads the window into a new buffer (a third frame, while the taker keeps its own). A take while
// the window is still frees the spare, and a next frame gets a new buffer.
//
// A window that changes more often than frames are taken would have most of its frames read for nobody: once
// the slot holds a frame, a change of the window that the capture can offer again is left unread (`unread`)
// until a take asks for it; the take then waits, at most `kUnreadFrameWait`, for the capture thread to read
// the window as it is at that moment.
struct LiveFrameSlot : std::enable_shared_from_this<LiveFrameSlot> {
  std::mutex mutex;
  std::condition_variable returned;  // a frame's pixels came back as `spare`
  std::condition_variable stored;    // the capture thread has answered the takes asking for a frame
  std::shared_ptr<const image::Rgba8> frame;
  std::chrono::steady_clock::time_point frame_stored;  // when `frame` came (guarded)
  std::vector<std::uint8_t> spare;  // pixels of a frame nobody holds any more (guarded by `mutex`)
  std::size_t frames = 0;           // frames of the session still alive, the newest and taken ones (guarded)
  bool unread = false;              // the window changed since `frame` and the capture left that unread
  std::uint64_t asked = 0;          // takes that asked for the unread change (guarded)
  std::uint64_t answered = 0;       // of those, the ones the capture thread has answered (guarded)
  // When a take last found the window out of view (guarded): a frame stored before then shows the window as
  // it was before it went away, not as it shows again.
  std::optional<std::chrono::steady_clock::time_point> seen_out_of_view;
};

inline constexpr std::size_t kLiveFrames = 2;
inline constexpr std::chrono::milliseconds kReturnedFrameWait{250};
// Longer than the capture thread may wait for a spare: a take that asked for the window's change gets it.
inline constexpr std::chrono::milliseconds kUnreadFrameWait{500};

// A game window sends frames only when its picture changes. Once its newest frame is `kStillWindowAfter` old,
// the window counts as still: its next frame may be long in coming, and until then every take gets the same
// frame again, with nothing new in it to search. What only that next frame would use can then go back to the
// system instead of staying resident: the slot's spare, and whatever the takers keep for new frames (the
// overlay program gives back the free pages of its heaps).
inline constexpr std::chrono::milliseconds kStillWindowAfter{250};
bool window_is_still(std::chrono::steady_clock::time_point newest_frame,
                     std::chrono::steady_clock::time_point now);

// Stops the capture (and waits for its thread) before the control is released.
struct StopCaptureOnRelease {
  void operator()(platform::CaptureControl* control) const {
    (void)control->stop();
    delete control;
  }
};
using CaptureControlHandle = std::unique_ptr<platform::CaptureControl, StopCaptureOnRelease>;

struct LiveCaptureSession {
  std::string title;  // the window's title at the start, or "Kharos VII" when it could not be read
  platform::WindowId window = 0;  // the captured window
  std::shared_ptr<LiveFrameSlot> slot;
  CaptureControlHandle control;  // declared last: released (capture stopped) before the other fields

  LiveCaptureSession() = default;
  LiveCaptureSession(std::string t, platform::WindowId w, std::shared_ptr<LiveFrameSlot> s, CaptureControlHandle c)
      : title(std::move(t)), window(w), slot(std::move(s)), control(std::move(c)) {}
  LiveCaptureSession(LiveCaptureSession&&) noexcept = default;
  LiveCaptureSession& operator=(LiveCaptureSession&& other) noexcept {
    if (this != &other) {
      control.reset();  // letting go of the old session stops its capture first
      title = std::move(other.title);
      window = other.window;
      slot = std::move(other.slot);
      control = std::move(other.control);
    }
    return *this;
  }
};

using LiveCaptureSlot = Slot<std::optional<LiveCaptureSession>>;

// Starts a session on the game window; waits at most `first_frame_wait` for its first frame.
Result<LiveCaptureSession> start_live_capture(const Backend& backend);

// Frame callback of a session (capture thread): stores the frame as the slot's newest. `spare` is the capture
// thread's buffer for the copy; when it is empty, the pixels the slot got back from a released frame are
// used, and when two frames are alive and none has come back, the window is read once one has (or the wait
// is over), so its pixels are those of that moment. A frame the capture can offer again is left unread while
// the slot holds a frame and no take asks for a newer one.
Status on_live_frame(LiveFrameSlot& slot, platform::CaptureFrame& frame, std::vector<std::uint8_t>& spare,
                     std::string_view facility);
// Closed callback of a session (capture thread): empties the slot.
Status on_live_capture_closed(LiveFrameSlot& slot);

// The session's newest frame (shared with the slot, not copied), with the game's client area at this moment;
// frees the slot's spare while the window is still. When the capture left a change of the window unread, or
// the newest frame is older than the last time the window was seen out of view, the take asks for the window
// as it is and waits for the frame of that moment.
Result<CapturedFrame> take_latest_live_frame(const LiveCaptureSession& session, const Backend& backend);

// When the newest frame of the session kept in `live_capture` came, if it holds one.
std::optional<std::chrono::steady_clock::time_point> newest_live_frame_time(LiveCaptureSlot& live_capture);

// The newest frame of the session kept in `live_capture`, starting or replacing the session when it gives none.
// While the session's window is out of view (hidden or minimised) there is no frame: the window sends none, and
// the newest one shows what the player no longer sees. The call then fails with `kGameWindowNotFound` and
// keeps the session for the window's return (a new one would find no window, or wait in vain for a minimised
// window's first frame).
Result<CapturedFrame> latest_live_frame(LiveCaptureSlot& live_capture, const Backend& backend);

}  // namespace k7::capture
