#pragma once
// Identification of the board the tracker follows: scores the front end's candidate boards on the newest live
// frame at the hub the locked tracker gives. A calibration names the board at the hub it measures, but refuses
// a view it cannot measure (an edge of the board past the frame); after a hold and a relock there, the tracker
// still knows where the hub stands, and this names the board that the game shows at it.
#include <string>
#include <tuple>
#include <vector>

#include "app/command.h"
#include "board_ident/board_ident.h"
#include "json/json.h"
#include "util/result.h"

namespace k7::app {

inline constexpr char kTrackerNotLocked[] = "the board tracker is not locked on a board of this frame size";

struct TrackedIdentification {
  std::vector<board_ident::BoardIdentScore> board_ident;
};

// Candidates of the other kind than `is_starter` score 0 with no cell probed: the tracker gives the hub of the
// kind it was calibrated for, a cell away from the other kind's.
Result<TrackedIdentification> identify_tracked_board(CommandContext& ctx, bool is_starter,
                                                     const std::vector<board_ident::BoardCandidate>& candidates);

// `identify_tracked_board` {isStarter, candidates}: replies {"boardIdent": [{slug, score, sampled}, ...]}.
Result<std::string> identify_tracked_board_command(const json::CommandArgs& args, CommandContext& ctx);

}  // namespace k7::app

template <>
struct k7::json::Record<k7::app::TrackedIdentification> {
  using T = k7::app::TrackedIdentification;
  static constexpr std::string_view name = "TrackedIdentification";
  static constexpr auto fields = std::make_tuple(field("boardIdent", &T::board_ident));
};
