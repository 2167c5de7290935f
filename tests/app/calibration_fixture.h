/*
 * Lets each calibration test send calibrate_board_anchor against the fixture's `root` folder with
 * a starter flag, and turn a successful reply into a CalibrationReply through the json Record
 * mapping declared below. `candidate` builds one entry of the optional `candidates` array from the
 * renderer's lit-node pattern for a board seed. The `extra` text is spliced in as raw JSON, so
 * callers pass it already escaped and starting with a comma.
 */
#pragma once
// calibrate_board_anchor through the command layer: the reply read back as a record, the call with a manifest
// root.
#include <optional>
#include <string>
#include <vector>

#include "board_ident/board_ident.h"
#include "live_fixture.h"

namespace k7::app::test {

// The field names match the reply's camelCase keys. `persistError` and `boardIdent` are optional
// because the reply may carry null for them.
struct CalibrationReply {
  std::string manifest;
  std::vector<std::string> learned;
  std::vector<std::string> skipped;
  bool persisted = false;
  std::optional<std::string> persistError;
  std::uint32_t frameWidth = 0, frameHeight = 0;
  float hubXPct = 0, hubYPct = 0, cellPct = 0, cellPctY = 0;
  bool hubFromFrame = false, hubXFromFrame = false, hubYFromFrame = false;
  std::optional<std::vector<board_ident::BoardIdentScore>> boardIdent;
};

}  // namespace k7::app::test

template <>
struct k7::json::Record<k7::app::test::CalibrationReply> {
  using T = k7::app::test::CalibrationReply;
  static constexpr std::string_view name = "CalibrationReply";
  // Each string here is the JSON key read into the member beside it, so a misspelt key leaves that
  // member unread.
  static constexpr auto fields = std::make_tuple(
      field("manifest", &T::manifest), field("learned", &T::learned), field("skipped", &T::skipped),
      field("persisted", &T::persisted), field("persistError", &T::persistError),
      field("frameWidth", &T::frameWidth), field("frameHeight", &T::frameHeight),
      field("hubXPct", &T::hubXPct), field("hubYPct", &T::hubYPct), field("cellPct", &T::cellPct),
      field("cellPctY", &T::cellPctY), field("hubFromFrame", &T::hubFromFrame),
      field("hubXFromFrame", &T::hubXFromFrame), field("hubYFromFrame", &T::hubYFromFrame),
      field("boardIdent", &T::boardIdent));
};

namespace k7::app::test {

struct Calibration : LiveFixture {
  // `extra` goes in after `isStarter` and before the closing brace, so it must start with a comma,
  // e.g. `,"candidates":[]`; an empty string sends just the two fields.
  CommandReply calibrate(bool starter, std::string extra = "") {
    return call("calibrate_board_anchor", R"({"manifestRoot":)" + json::to_compact(root.path().string()) +
                                              R"(,"isStarter":)" + (starter ? "true" : "false") + extra +
                                              "}");
  }
  CalibrationReply parsed(const CommandReply& r) {
    // Failures are recorded as non-fatal expectations so the test keeps running, and an unreadable
    // reply comes back as a default-constructed record with all numbers zero.
    EXPECT_TRUE(r.ok) << r.body;
    auto reply = json::parse<CalibrationReply>(r.body);
    EXPECT_TRUE(reply) << reply.error();
    return reply.value_or(CalibrationReply{});
  }
};

// A candidate board whose cells are the lit nodes of the board drawn with `seed` (hub node (10, 10)); cell x
// is probed (x - pivot) cells from the calibrated hub.
inline std::string candidate(std::uint32_t seed, double pivot_x, double pivot_y,
                             const std::string& slug = "") {
  // Walks the 21 by 21 node grid row by row and skips the hub node (10, 10). A comma goes only
  // between entries, so lit nodes (3,4) and (5,6) give "[3,4],[5,6]".
  std::string cells;
  for (int j = 0; j < 21; ++j)
    for (int i = 0; i < 21; ++i)
      if (!(i == 10 && j == 10) && scene::board_node_lit(seed, i, j, scene::LitPattern::clustered))
        cells += fmt::format("{}[{},{}]", cells.empty() ? "" : ",", i, j);
  // The doubled braces are fmt escapes for literal JSON braces. With an empty slug the board is
  // named "board-<seed>", e.g. "board-7".
  return fmt::format(R"({{"slug":"{}","rotation":0,"pivotX":{},"pivotY":{},"cells":[{}]}})",
                     slug.empty() ? fmt::format("board-{}", seed) : slug, pivot_x, pivot_y, cells);
}

}  // namespace k7::app::test
