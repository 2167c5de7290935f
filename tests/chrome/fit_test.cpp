/*
 * Tests how fit_canvas_transform turns confident fixed-landmark matches into a translation and
 * scale written as JSON. It also covers how fit_board_pan accepts or rejects a pan from
 * board-locked matches, and how update_board_pan_memory carries the last valid pan across lost
 * detections. The helpers build matches and detections so that each case lists only names, kinds,
 * centres and confidence.
 */
#include <gtest/gtest.h>

#include "chrome/fit.h"

namespace k7::chrome {
namespace {

// Builds one match whose defaults are confident at 0.95, so only the cases about rejection pass
// their own confidence or flag.
ChromeLandmarkMatch match(std::string name, LandmarkKind kind, Point expected, Point matched, float confidence = 0.95f,
                          bool confident = true) {
  ChromeLandmarkMatch m;
  m.name = std::move(name);
  m.kind = kind;
  m.expected_center = expected;
  m.matched_center = matched;
  m.confidence = confidence;
  m.is_confident = confident;
  return m;
}

ChromeDetection detection(std::vector<ChromeLandmarkMatch> matches) { return {std::move(matches), 1920, 2064}; }

constexpr auto F = LandmarkKind::fixed;
constexpr auto B = LandmarkKind::board_locked;

// Writes the fit through write_canvas_fit_entry inside a bare object, so the whole JSON text can
// be compared at once.
std::string canvas_text(const CanvasFit& fit) {
  json::Writer w;
  w.begin_object();
  write_canvas_fit_entry(w, fit);
  w.end_object();
  return w.take();
}

TEST(CanvasFit, FromConfidentFixedLandmarks) {
  // The board-locked match is not fixed and the fixed one is not confident, so no anchor is left;
  // the residual is infinite but is written as 0.0.
  const CanvasFit none = fit_canvas_transform(detection(
      {match("b", B, {0, 0}, {9, 9}), match("f", F, {10, 10}, {10, 10}, 0.8f, false)}));
  EXPECT_EQ(none.anchor_count, 0u);
  EXPECT_TRUE(std::isinf(none.residual_px));
  EXPECT_EQ(canvas_text(none),
            R"({"canvas":{"translate_x":0.0,"translate_y":0.0,"scale":1.0,"anchor_count":0,"residual_px":0.0}})");

  // One anchor gives a pure shift of 105 - 100 = 5 in x, with scale 1 and no residual.
  const CanvasFit one = fit_canvas_transform(detection({match("f", F, {100, 40}, {105, 40})}));
  EXPECT_EQ(canvas_text(one), R"({"canvas":{"translate_x":5.0,"translate_y":0.0,"scale":1.0,"anchor_count":1,"residual_px":0.0}})");

  // Expected points 200 apart match points 400 apart, giving scale 2; 100 * 2 = 200 then leaves no
  // translation.
  const CanvasFit doubled =
      fit_canvas_transform(detection({match("a", F, {100, 50}, {200, 100}), match("b", F, {300, 80}, {600, 160})}));
  EXPECT_EQ(canvas_text(doubled),
            R"({"canvas":{"translate_x":0.0,"translate_y":0.0,"scale":2.0,"anchor_count":2,"residual_px":0.0}})");

  // Coincident expected centres give scale 1; the residual is the mean distance.
  const CanvasFit same = fit_canvas_transform(detection({match("a", F, {10, 10}, {20, 10}), match("b", F, {10, 10}, {30, 10})}));
  EXPECT_EQ(same.scale, 1.0f);
  // The mean matched x of 25 minus the expected 10 gives 15, and both matches lie 5 from that
  // fitted 25.
  EXPECT_EQ(same.translate_x, 15.0f);
  EXPECT_EQ(same.residual_px, 5.0f);

  // Non-finite fields are written as the defaults: 0.0 for a translation and 1.0 for the scale.
  CanvasFit odd;
  odd.translate_x = NAN;
  odd.scale = INFINITY;
  EXPECT_EQ(canvas_text(odd), R"({"canvas":{"translate_x":0.0,"translate_y":0.0,"scale":1.0,"anchor_count":0,"residual_px":0.0}})");
}

TEST(BoardPan, AcceptanceRules) {
  struct Case {
    const char* what;
    std::vector<ChromeLandmarkMatch> matches;
    BoardPan expected;
  };
  // Each expected pan reads {count, x, y, scale}. A lone match counts only when it is named
  // board-anchor-center at confidence 0.88 or more, and its shift (130 - 100, 90 - 100) gives (30,
  // -10). With two matches at scale 2, 210 - 100 * 2 = 10. Scale 2 and residuals of 60 pass, while
  // 2.3 and 61 are rejected.
  const Case cases[] = {
      {"none", {match("f", F, {0, 0}, {5, 5})}, {0, 0, 0, 1}},
      {"lone anchor at 0.88", {match("board-anchor-center", B, {100, 100}, {130, 90}, 0.88f)}, {1, 30, -10, 1}},
      {"lone anchor at 0.879", {match("board-anchor-center", B, {100, 100}, {130, 90}, 0.879f)}, {0, 0, 0, 1}},
      {"lone other landmark", {match("glyph-socket", B, {100, 100}, {130, 90}, 0.99f)}, {0, 0, 0, 1}},
      {"two at scale 2", {match("a", B, {100, 100}, {210, 200}), match("b", B, {200, 100}, {410, 200})}, {2, 10, 0, 2}},
      {"scale 2.3", {match("a", B, {100, 100}, {230, 230}), match("b", B, {200, 100}, {460, 230})}, {0, 0, 0, 1}},
      {"residuals of 60", {match("a", B, {0, 0}, {0, 60}), match("b", B, {100, 0}, {100, -60})}, {2, 0, 0, 1}},
      {"residuals of 61", {match("a", B, {0, 0}, {0, 61}), match("b", B, {100, 0}, {100, -61})}, {0, 0, 0, 1}},
      {"unconfident ones left out",
       {match("board-anchor-center", B, {0, 0}, {4, 4}, 0.9f), match("x", B, {50, 50}, {500, 500}, 0.6f, false)},
       {1, 4, 4, 1}},
  };
  // The case name is streamed so that a failure reports which rule broke.
  for (const Case& c : cases) EXPECT_EQ(fit_board_pan(detection(c.matches)), c.expected) << c.what;
}

TEST(BoardPan, MemoryKeepsTheLastValidPan) {
  BoardPanMemory memory;
  const ChromeDetection lost = detection({});
  // Before any valid pan an invalid one is returned as given.
  EXPECT_EQ(update_board_pan_memory(memory, lost, BoardPan{}), (BoardPan{0, 0, 0, 1}));
  EXPECT_FALSE(memory.last_pan.has_value());

  // Only confident board-locked matches are remembered: c is unconfident and f is fixed.
  const ChromeDetection seen = detection({match("a", B, {0, 0}, {11, 12}), match("b", B, {9, 9}, {40, 41}),
                                          match("c", B, {9, 9}, {1, 1}, 0.5f, false), match("f", F, {0, 0}, {3, 3})});
  const BoardPan valid{2, 7, 8, 1.25f};
  EXPECT_EQ(update_board_pan_memory(memory, seen, valid), valid);
  EXPECT_EQ(memory.remembered_centers, (std::unordered_map<std::string, Point>{{"a", {11, 12}}, {"b", {40, 41}}}));
  EXPECT_EQ(memory.last_pan, valid);

  // A lost detection clears the remembered centres and returns the last valid pan's offset and
  // scale with a count of 0, ignoring the pan passed in.
  EXPECT_EQ(update_board_pan_memory(memory, lost, BoardPan{0, 99, 99, 3}), (BoardPan{0, 7, 8, 1.25f}));
  EXPECT_TRUE(memory.remembered_centers.empty());
  EXPECT_EQ(memory.last_pan, valid);
}

}  // namespace
}  // namespace k7::chrome
