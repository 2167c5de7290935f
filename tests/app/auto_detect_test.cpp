// detect_live_auto and snap_overlay_to_k7 on the fake desktop: failures that leave the selection alone, the
// reply's shape, and snapping the overlay window.
#include "app/auto_detect.h"

#include <cmath>
#include <limits>

#include "app/detection_report.h"
#include "live_fixture.h"
#include "platform/fake/fake_overlay_window.h"

namespace k7::app::test {
namespace {

using AutoDetect = LiveFixture;

// The first poll is a full scan that selects the skill-tree manifest. The second reuses it, which
// counts one tick; the failures below must leave both unchanged.
TEST_F(AutoDetect, FailuresLeaveTheSelectionAndTheCounter) {
  write_manifest(root.path() / kParagon, kParagon);
  write_manifest(root.path() / kSkillTree, kSkillTree);
  show(skill_tree_scene().frame);
  poll();
  poll();
  ASSERT_EQ(ticks(), 1u);
  const std::optional<fs::path> selected = selection();
  ASSERT_TRUE(selected);

  // No manifest folder matches the 1280x720 frame size, so there is nothing to try.
  show(scene::render_scene({.width = 1280, .height = 720}).frame);  // no manifest of this size
  CommandReply r = poll();
  EXPECT_EQ(r.body, "no chrome manifests found for automatic live detection");
  EXPECT_FALSE(r.ok);

  const fs::path missing = root.path() / "missing";
  r = call("detect_live_auto", R"({"manifestRoot":)" + json::to_compact(missing.string()) + "}");
  // A manifest root that cannot be read is reported with the system's error text.
  EXPECT_EQ(r.body, "read manifest root " + missing.string() + ": No such file or directory");

  // A folder of the frame's size whose template cannot be opened is skipped, and never cached.
  TempFolder broken_root("broken-root");
  // The folder's size matches the frame, but its first landmark's template file is missing. It is
  // skipped, and the reply is the same as when no folder matches.
  write_manifest(broken_root.path() / "1280x720-broken", kParagon, [](chrome::ChromeManifest& m) {
    m.source_dimensions = {1280, 720};
    m.chrome_landmarks[0].template_file = "absent.png";
  });
  r = call("detect_live_auto", R"({"manifestRoot":)" + json::to_compact(broken_root.path().string()) + "}");
  EXPECT_EQ(r.body, "no chrome manifests found for automatic live detection");

  EXPECT_EQ(selection(), selected);
  EXPECT_EQ(ticks(), 1u);
  // Still two: the broken manifest was never added to the cache.
  EXPECT_EQ(cached(), 2u);
}

TEST_F(AutoDetect, TheReplyCarriesTheWindowTheOverlayAndTheManifestName) {
  write_manifest(root.path() / kParagon, kParagon);
  show(paragon_scene().frame);
  CommandReply headless = poll();
  // With no overlay window, the overlay part of the reply is all zeros.
  EXPECT_NE(
      headless.body.find(R"("overlay":{"left_inset":0,"top_inset":0,"client_width":0,"client_height":0})"),
      std::string::npos);

  platform::fake::FakeOverlayWindow overlay;
  // The four values come out in the reply as left_inset, top_inset, client_width and
  // client_height, in that order.
  overlay.insets = platform::ClientInsets{3, 27, 1180, 820};
  ctx.window = &overlay;
  CommandReply r = poll();
  ASSERT_TRUE(r.ok) << r.body;
  ASSERT_TRUE(
      r.body.starts_with(R"({"chrome":{"matches":[{"name":"paragon-tab","matched_top_left":[48,28],)"))
      << r.body;
  const std::size_t canvas = r.body.find(R"(,"canvas":)");
  ASSERT_NE(canvas, std::string::npos);
  // The two landmarks match where the manifest expects them. The fit is therefore the identity,
  // with zero translation, scale 1.0, residual 0.0 and two anchors. The window is the fake game
  // window at (100, 200), sized 1920x2064.
  EXPECT_EQ(
      r.body.substr(canvas),
      R"(,"canvas":{"translate_x":0.0,"translate_y":0.0,"scale":1.0,"anchor_count":2,"residual_px":0.0},)"
      R"("board_pan":{"translate_x":0.0,"translate_y":0.0,"scale":1.0,"anchor_count":2},"tracker_mode":false,)"
      R"("window":{"title":"Kharos VII","backend":"windows-graphics-capture+d3d11-live","x":100,"y":200,)"
      R"("width":1920,"height":2064},)"
      R"("overlay":{"left_inset":3,"top_inset":27,"client_width":1180,"client_height":820},)"
      R"("manifest":"1920x2064-paragon"})");
  EXPECT_EQ(overlay.placed, std::nullopt);  // polling never moves the window

  const fs::path odd = root.path() / "odd";
  // When the folder name is not valid UTF-8, the reply gives the manifest name as `unknown` rather
  // than failing.
  write_manifest(odd / "\xff\xfe-paragon", kParagon);  // a folder name that is not UTF-8
  r = call("detect_live_auto", R"({"manifestRoot":)" + json::to_compact(odd.string()) + "}");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(manifest_of(r), R"("unknown")");
}

TEST_F(AutoDetect, TheOverlayIsKeptAboveTheGameWindowItsFramesComeFromAlsoAWindowThatReplacedIt) {
  write_manifest(root.path() / kParagon, kParagon);
  platform::fake::FakeOverlayWindow overlay;
  ctx.window = &overlay;
  show(paragon_scene().frame);
  ASSERT_TRUE(call("snap_overlay_to_k7", root_args()).ok);
  EXPECT_EQ(overlay.followed, game);

  // The game closes its window and opens another: the next poll captures the new one and follows it.
  const platform::WindowId first = game;
  fake.desktop.close_window(first);
  // The wait gives the capture up to about one second (500 waits of 2 ms each) to notice that the
  // window has closed.
  for (int i = 0; i < 500 && fake.capture.running_captures() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(fake.capture.running_captures(), 0) << "the capture never saw the window close";
  game = 0;
  show(paragon_scene().frame);
  ASSERT_NE(game, first);
  ASSERT_TRUE(poll().ok);
  // The poll captured the new window, and the overlay now follows that window.
  EXPECT_EQ(overlay.followed, game);
}

TEST(DetectionReply, NonFiniteNumbersAreWrittenAsZeroOrOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  DetectionReport report;  // the no-fit canvas has residual +infinity
  // As the expected text shows, the values map to anchor_count 7, translate_x NaN, translate_y
  // -infinity and scale +infinity. Each translation becomes 0.0 and the scale becomes 1.0, while
  // the count is kept.
  report.board_pan = {7, nan, -inf, inf};
  report.canvas.translate_x = inf;
  report.canvas.scale = nan;
  report.window = {"Kharos VII", "grab-fallback", -5, 6, 7, 8};
  // A default report has no matches, a 0x0 frame, a zero overlay and a null manifest.
  EXPECT_EQ(
      *reply_detection_report(report),
      R"({"chrome":{"matches":[],"frame_width":0,"frame_height":0},)"
      R"("canvas":{"translate_x":0.0,"translate_y":0.0,"scale":1.0,"anchor_count":0,"residual_px":0.0},)"
      R"("board_pan":{"translate_x":0.0,"translate_y":0.0,"scale":1.0,"anchor_count":7},"tracker_mode":false,)"
      R"("window":{"title":"Kharos VII","backend":"grab-fallback","x":-5,"y":6,"width":7,"height":8},)"
      R"("overlay":{"left_inset":0,"top_inset":0,"client_width":0,"client_height":0},"manifest":null})");
  // An error is passed through with its text unchanged.
  EXPECT_EQ(reply_detection_report(std::unexpected(std::string("why"))).error(), "why");
}

// An overlay window whose handle or placement fails on request.
class ScriptedOverlay : public platform::fake::FakeOverlayWindow {
 public:
  // When handle_error is set, its text is returned as the failure; otherwise the fake's own handle
  // is used.
  Result<std::uintptr_t> native_handle() override {
    if (handle_error) return fail_text(*handle_error);
    return FakeOverlayWindow::native_handle();
  }
  // When place_error is set, placement fails with that text and the fake never records a
  // placement.
  Status place_topmost(const platform::ScreenRect& rect) override {
    if (place_error) return fail_text(*place_error);
    return FakeOverlayWindow::place_topmost(rect);
  }
  std::optional<std::string> handle_error, place_error;
};

using Snap = LiveFixture;

TEST_F(Snap, PlacesTheOverlayOverTheGameThenDetects) {
  write_manifest(root.path() / kParagon, kParagon);
  ScriptedOverlay overlay;
  overlay.insets = platform::ClientInsets{0, 0, 1920, 2064};
  ctx.window = &overlay;
  EXPECT_EQ(call("snap_overlay_to_k7", root_args()).body,
            capture::kGameWindowNotFound);  // the frame comes first

  show(paragon_scene().frame);
  CommandReply r = call("snap_overlay_to_k7", root_args());
  ASSERT_TRUE(r.ok) << r.body;
  ASSERT_TRUE(overlay.placed);
  // The overlay is placed at the game window's position and size on the fake desktop.
  EXPECT_EQ((std::array{overlay.placed->x, overlay.placed->y}), (std::array{100, 200}));
  EXPECT_EQ((std::array{overlay.placed->width, overlay.placed->height}), (std::array{1920u, 2064u}));
  EXPECT_TRUE(
      r.body.ends_with(R"("overlay":{"left_inset":0,"top_inset":0,"client_width":1920,"client_height":2064},)"
                       R"("manifest":"1920x2064-paragon"})"))
      << r.body;
  // A snap also runs detection, which leaves the matching manifest selected.
  EXPECT_EQ(selection(), root.path() / kParagon);
}

TEST_F(Snap, Failures) {
  write_manifest(root.path() / kParagon, kParagon);
  show(paragon_scene().frame);
  // No overlay window is set yet, so the command fails before it touches the desktop.
  EXPECT_EQ(call("snap_overlay_to_k7", root_args()).body,
            "get overlay window handle: the command did not come from an overlay window");

  ScriptedOverlay overlay;
  ctx.window = &overlay;
  overlay.handle_error = "the window is not realized";
  EXPECT_EQ(call("snap_overlay_to_k7", root_args()).body,
            "get overlay window handle: the window is not realized");
  overlay.handle_error.reset();
  overlay.place_error = "BadWindow (invalid Window parameter)";
  EXPECT_EQ(call("snap_overlay_to_k7", root_args()).body,
            "snap overlay window: BadWindow (invalid Window parameter)");
  // A placement failure ends the command before detection, which is why nothing was cached.
  EXPECT_EQ(overlay.placed, std::nullopt);
  EXPECT_EQ(cached(), 0u);  // nothing was detected

  // A detection failure after the move leaves the window over the game.
  overlay.place_error.reset();
  TempFolder empty("empty-root");
  CommandReply r =
      call("snap_overlay_to_k7", R"({"manifestRoot":)" + json::to_compact(empty.path().string()) + "}");
  EXPECT_EQ(r.body, "no chrome manifests found for automatic live detection");
  // Placement happens before detection, so the window stays over the game even though detection
  // failed.
  EXPECT_TRUE(overlay.placed);
  EXPECT_EQ(
      call("snap_overlay_to_k7", "{}").body,
      "invalid args `manifestRoot` for command `snap_overlay_to_k7`: command snap_overlay_to_k7 missing "
      "required key manifestRoot");
}

}  // namespace
}  // namespace k7::app::test
