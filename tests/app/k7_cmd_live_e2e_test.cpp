// k7-cmd against a rendered game frame on a private Xvfb server: automatic live detection through the real
// live capture, snapping without an overlay window, a calibration, and the poll that follows the board with
// the tracker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "capture/x11_harness.h"
#include "json/json.h"
#include "scene/scene.h"

namespace k7 {
namespace {

namespace fs = std::filesystem;

// Starts a private Xvfb and shows the default rendered scene in a window at (30, 20). It then
// feeds k7-cmd a four-line session on stdin: a poll, a snap, a calibration and a second poll, and
// checks one reply per line.
TEST(K7CmdLive, PollsSnapsAndCalibratesOnTheGameWindow) {
  auto xvfb = x11_testing::Xvfb::start();
  ASSERT_TRUE(xvfb) << xvfb.error();
  x11_testing::TestWindow game((*xvfb)->display(), scene::render_scene({}).frame, {.x = 30, .y = 20});
  // The pid keeps concurrent runs apart. The folder also becomes the child's XDG_CONFIG_HOME, so
  // the board reference that the calibration saves lands inside it and is removed with it.
  const fs::path tmp = fs::temp_directory_path() / ("k7-cmd-live-" + std::to_string(getpid()));
  fs::create_directories(tmp);

  // `root` is left open as `{"manifestRoot":"..."`, with the path quoted by to_compact. Each
  // session line closes it with "}}" (the args object, then the line object), and the calibration
  // line first adds `,"isStarter":false`.
  const std::string root =
      R"({"manifestRoot":)" + json::to_compact(std::string(K7_SOURCE_DIR) + "/data/k7-chrome");
  std::ofstream(tmp / "session.jsonl")
      << R"({"cmd":"detect_live_auto","args":)" << root << "}}\n"
      << R"({"cmd":"snap_overlay_to_k7","args":)" << root << "}}\n"
      << R"({"cmd":"calibrate_board_anchor","args":)" << root << R"(,"isStarter":false}})"
      << "\n"
      << R"({"cmd":"detect_live_auto","args":)" << root << "}}\n";
  // The calibration writes the tracker reference into the per-user folder: a private one here.
  const std::string cmd = "DISPLAY=" + (*xvfb)->display() + " XDG_CONFIG_HOME=" + tmp.string() + " " +
                          K7_CMD + " - < " + (tmp / "session.jsonl").string() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 65536> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ASSERT_EQ(pclose(p), 0) << out;
  std::vector<std::string> answers;
  // Splits on '\n'. A trailing piece without a newline is dropped, so a reply only counts if it
  // ends its line.
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    answers.push_back(out.substr(start, end - start));
  ASSERT_EQ(answers.size(), 4u) << out;

  // The first poll runs before any calibration, so tracker_mode is false. The 1920x2064 window at
  // (30, 20) is matched to the paragon manifest.
  EXPECT_TRUE(answers[0].ends_with(
      R"("tracker_mode":false,"window":{"title":"Kharos VII","backend":"x11-composite-live","x":30,"y":20,)"
      R"("width":1920,"height":2064},"overlay":{"left_inset":0,"top_inset":0,"client_width":0,"client_height":0},)"
      R"("manifest":"1920x2064-paragon"}})"))
      << answers[0];
  // k7-cmd never runs a command from an overlay window, so the snap fails; the session still goes
  // on to the next line.
  EXPECT_EQ(answers[1],
            R"({"err":"get overlay window handle: the command did not come from an overlay window"})");
  // The calibration learns the board reference and persists it for the 1920x2064 frame it
  // captured.
  EXPECT_TRUE(answers[2].starts_with(R"({"ok":{"manifest":"1920x2064-paragon","learned":["board-reference"],)"
                                     R"("skipped":[],"persisted":true,"persistError":null,)"
                                     R"("frameWidth":1920,"frameHeight":2064,)"))
      << answers[2];
  // After the calibration, the same poll as the first runs in tracker mode and reports two
  // anchors.
  EXPECT_NE(answers[3].find(R"("anchor_count":2},"tracker_mode":true,)"), std::string::npos) << answers[3];
  // The whole tree is searched because the test does not fix where under XDG_CONFIG_HOME the
  // reference is stored.
  bool written = false;
  for (const auto& e : fs::recursive_directory_iterator(tmp))
    written |= e.path().filename() == "board-ref.png";
  EXPECT_TRUE(written);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace k7
