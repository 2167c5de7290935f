// Polls over a game window that has not changed since the last poll: the live capture hands out the same
// frame, and the calibrated tracker does not search it again (nor does the landmark detection).
#include <algorithm>

#include "live_fixture.h"

namespace k7::app::test {
namespace {

using UnchangedFrame = LiveFixture;

// The `board_pan` member of a detection reply as JSON text.
std::string board_pan_of(const CommandReply& reply) {
  const std::size_t at = reply.body.find(R"("board_pan":)");
  if (at == std::string::npos) return "<none>";
  return reply.body.substr(at, reply.body.find('}', at) - at + 1);
}

std::size_t tick_rows(const TrackLogFile& log) {
  return std::size_t(
      std::ranges::count_if(log.lines(), [](const auto& l) { return !l.empty() && std::isdigit(l[0]); }));
}

TEST_F(UnchangedFrame, IsNotTrackedAgainAndGetsTheSameAnswer) {
  write_manifest(root.path() / kParagon, kParagon);
  show(paragon_scene().frame);
  ASSERT_TRUE(poll().ok);
  ASSERT_TRUE(call("calibrate_board_anchor",
                   R"({"manifestRoot":)" + json::to_compact(root.path().string()) + R"(,"isStarter":false})")
                  .ok);
  TrackLogFile log(root.path() / "track.csv");
  const CommandReply locked = poll();
  ASSERT_TRUE(locked.ok) << locked.body;
  ASSERT_NE(board_pan_of(locked).find(R"("anchor_count":2)"), std::string::npos) << board_pan_of(locked);
  const std::size_t rows = tick_rows(log);

  // The pixels of the frame the capture holds, wiped behind its back (no game window does that): a poll that
  // looked at the frame again would lose the board.
  {
    auto live = state.live_capture.lock();
    ASSERT_TRUE(live->has_value());
    std::lock_guard slot((*live)->slot->mutex);
    auto& pixels = const_cast<image::Rgba8&>(*(*live)->slot->frame).pixels;
    std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
  }
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const CommandReply again = poll();
    ASSERT_TRUE(again.ok) << again.body;
    EXPECT_NE(again.body.find(R"("tracker_mode":true)"), std::string::npos);
    EXPECT_EQ(board_pan_of(again), board_pan_of(locked)) << "the board at rest, where the last tick found it";
  }
  EXPECT_EQ(tick_rows(log) - rows, 6u) << "a track-log row for every poll";
  EXPECT_EQ(state.tracker.lock()->diagnostics.status, board_track::TrackStatus::locked);
}

}  // namespace
}  // namespace k7::app::test
