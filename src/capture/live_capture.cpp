#include "capture/live_capture.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace k7::capture {
namespace {

class LiveHandler final : public platform::CaptureHandler {
 public:
  LiveHandler(std::shared_ptr<LiveFrameSlot> slot, std::string_view facility)
      : slot_(std::move(slot)), facility_(facility) {}
  Status on_frame(platform::CaptureFrame& frame, platform::StopRequest&) override {
    return on_live_frame(*slot_, frame, spare_, facility_);
  }
  Status on_closed() override { return on_live_capture_closed(*slot_); }

 private:
  std::shared_ptr<LiveFrameSlot> slot_;
  std::string_view facility_;
  std::vector<std::uint8_t> spare_;
};

bool holds_frame(LiveFrameSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.frame != nullptr;
}

// The newest frame came before the window was last seen out of view (guarded by the slot's lock).
bool from_before_out_of_view(const LiveFrameSlot& slot) {
  return slot.frame && slot.seen_out_of_view && slot.frame_stored <= *slot.seen_out_of_view;
}

}  // namespace

Result<LiveCaptureSession> start_live_capture(const Backend& backend) {
  const platform::CaptureNames& names = backend.service.names();
  const platform::WindowId window = K7_TRY(find_game_window(backend));
  std::string title = backend.windows.window_title(window).value_or(std::string(kGameWindowTitle));
  auto slot = std::make_shared<LiveFrameSlot>();
  auto control = backend.service.start(window, kCaptureSettings, std::make_unique<LiveHandler>(slot, names.facility));
  if (!control) return fail("{} live capture start failed: {}", names.facility, control.error());
  LiveCaptureSession session(std::move(title), window, std::move(slot), CaptureControlHandle(control->release()));

  const auto deadline = std::chrono::steady_clock::now() + backend.first_frame_wait;
  while (!holds_frame(*session.slot)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("{} live capture: no frames within 3s (K7 minimized or driver issue?)", names.facility);
    }  // `session` goes out of scope here: its capture is stopped and waited for
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return session;
}

bool window_is_still(std::chrono::steady_clock::time_point newest_frame,
                     std::chrono::steady_clock::time_point now) {
  return now - newest_frame >= kStillWindowAfter;
}

Status on_live_frame(LiveFrameSlot& slot, platform::CaptureFrame& frame, std::vector<std::uint8_t>& spare,
                     std::string_view facility) {
  std::uint64_t asked = 0;  // the takes this frame answers
  {
    std::unique_lock lock(slot.mutex);
    if (frame.can_wait() && slot.frame && slot.asked == slot.answered) {
      frame.leave_unread();
      slot.unread = true;
      return {};
    }
    if (spare.empty()) {
      // A third frame would only take memory: the newest is there for a taker while a taken one is still in
      // use.
      slot.returned.wait_for(lock, kReturnedFrameWait,
                             [&] { return !slot.spare.empty() || slot.frames < kLiveFrames; });
      spare.swap(slot.spare);  // the pixels of a frame its last holder let go of (or nothing)
    }
    asked = slot.asked;
  }
  // The takes that asked are answered once the window has been read, whether or not the frame is stored
  // (under the slot's lock).
  const auto mark_answered = [&] {
    slot.unread = false;
    slot.answered = std::max(slot.answered, asked);
  };
  const auto answer = [&] {
    {
      std::lock_guard lock(slot.mutex);
      mark_answered();
    }
    slot.stored.notify_all();
  };
  if (auto read = frame.read_pixels(spare); !read) {
    answer();
    return fail("{} live frame buffer failed: {}", facility, read.error());
  }
  image::Rgba8 image;
  image.width = frame.width();
  image.height = frame.height();
  if (!fit_rgba_buffer(spare, image.width, image.height)) {
    answer();
    return {};  // a short buffer is dropped
  }
  image.pixels = std::move(spare);
  // The last holder of the frame, whichever thread that is, hands its pixels back to the slot while it lives.
  std::shared_ptr<const image::Rgba8> fresh = std::shared_ptr<image::Rgba8>(
      new image::Rgba8(std::move(image)), [owner = slot.weak_from_this()](image::Rgba8* done) {
        const std::unique_ptr<image::Rgba8> released(done);
        if (const std::shared_ptr<LiveFrameSlot> s = owner.lock()) {
          {
            std::lock_guard lock(s->mutex);
            --s->frames;
            if (s->spare.empty()) s->spare = std::move(released->pixels);
          }
          s->returned.notify_one();
        }
      });
  {
    std::lock_guard lock(slot.mutex);
    ++slot.frames;
    fresh.swap(slot.frame);
    slot.frame_stored = std::chrono::steady_clock::now();
    mark_answered();
  }
  fresh.reset();  // the replaced frame: its pixels come back now unless a taker still holds it
  slot.stored.notify_all();  // after that, so a take that asked finds them back
  return {};
}

Status on_live_capture_closed(LiveFrameSlot& slot) {
  std::shared_ptr<const image::Rgba8> last;
  {
    std::lock_guard lock(slot.mutex);
    last.swap(slot.frame);
    slot.unread = false;
    slot.answered = slot.asked;
  }
  slot.stored.notify_all();
  return {};  // `last` goes outside the lock, which its release takes
}

Result<CapturedFrame> take_latest_live_frame(const LiveCaptureSession& session, const Backend& backend) {
  std::shared_ptr<const image::Rgba8> frame;
  std::vector<std::uint8_t> idle;  // freed outside the lock
  {
    LiveFrameSlot& slot = *session.slot;
    std::unique_lock lock(slot.mutex);
    if (slot.frame && (slot.unread || from_before_out_of_view(slot))) {
      // The window changed since the newest frame, or shows again: the capture thread reads it now.
      const std::uint64_t ask = ++slot.asked;
      lock.unlock();
      if (session.control) session.control->offer_again();
      lock.lock();
      slot.stored.wait_for(lock, kUnreadFrameWait, [&] { return slot.answered >= ask; });
    }
    if (!slot.frame) return fail("live capture: no frame available yet (or session closed)");
    if (from_before_out_of_view(slot)) return fail_text(std::string(kGameWindowNotFound));
    slot.seen_out_of_view.reset();
    frame = slot.frame;
    if (!slot.unread && window_is_still(slot.frame_stored, std::chrono::steady_clock::now()))
      idle.swap(slot.spare);
  }
  const GameClientRect geometry =
      game_client_rect(backend).value_or(GameClientRect{0, 0, frame->width, frame->height});
  return CapturedFrame{std::move(frame), session.title, std::string(backend.service.names().live_label),
                       geometry.x,       geometry.y,    geometry.width,
                       geometry.height,  session.window};
}

std::optional<std::chrono::steady_clock::time_point> newest_live_frame_time(LiveCaptureSlot& live_capture) {
  auto cached = live_capture.lock();
  if (!*cached) return std::nullopt;
  LiveFrameSlot& slot = *(*cached)->slot;
  std::lock_guard lock(slot.mutex);
  if (!slot.frame) return std::nullopt;
  return slot.frame_stored;
}

Result<CapturedFrame> latest_live_frame(LiveCaptureSlot& live_capture, const Backend& backend) {
  {
    auto cached = live_capture.lock();
    if (*cached) {
      const LiveCaptureSession& session = **cached;
      if (holds_frame(*session.slot) && !backend.windows.window_in_view(session.window)) {
        {
          std::lock_guard lock(session.slot->mutex);
          session.slot->seen_out_of_view = std::chrono::steady_clock::now();
        }
        return fail_text(std::string(kGameWindowNotFound));
      }
      auto frame = take_latest_live_frame(session, backend);
      if (frame || frame.error() == kGameWindowNotFound) return frame;
    }
  }
  LiveCaptureSession fresh = K7_TRY(start_live_capture(backend));
  CapturedFrame frame = K7_TRY(take_latest_live_frame(fresh, backend));
  auto cached = live_capture.lock();
  cached->reset();  // the old session's capture is stopped before the new one is stored
  cached->emplace(std::move(fresh));
  return frame;
}

}  // namespace k7::capture
