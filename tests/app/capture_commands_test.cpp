// detect_live and capture_to_file on the fake desktop.
#include "app/capture_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>

#include "app_fixture.h"
#include "image/codec.h"
#include "json/json.h"
#include "platform/fake/fake_overlay_window.h"
#include "scene/scene.h"

namespace k7::app::test {
namespace {

// These records keep only the report keys the tests read. The full detect_live report parses into
// them, so unlisted keys are passed over.
struct ReportMatch {
  std::string name;
  bool is_confident = false;
};
struct ReportChrome {
  std::vector<ReportMatch> matches;
};
struct Report {
  ReportChrome chrome;
  bool tracker_mode = true;
};

}  // namespace
}  // namespace k7::app::test

template <>
struct k7::json::Record<k7::app::test::ReportMatch> {
  using T = k7::app::test::ReportMatch;
  static constexpr std::string_view name = "ReportMatch";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("is_confident", &T::is_confident));
};
template <>
struct k7::json::Record<k7::app::test::ReportChrome> {
  using T = k7::app::test::ReportChrome;
  static constexpr std::string_view name = "ReportChrome";
  static constexpr auto fields = std::make_tuple(field("matches", &T::matches));
};
template <>
struct k7::json::Record<k7::app::test::Report> {
  using T = k7::app::test::Report;
  static constexpr std::string_view name = "Report";
  static constexpr auto fields = std::make_tuple(field("chrome", &T::chrome), field("tracker_mode", &T::tracker_mode));
};

namespace k7::app::test {
namespace {

namespace fs = std::filesystem;
using platform::fake::FakeWindow;

// K7_SOURCE_DIR comes from the build, and the folder is the sample manifest kept with the sources.
const std::string kSample = std::string(K7_SOURCE_DIR) + "/data/k7-chrome/1920x2064-paragon";

// Whole seconds since the Unix epoch are the unit that capture_file_path names files by.
std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// TMPDIR pointed at a fresh folder for the length of a test.
struct TempFolder {
  // The name carries the process id, so test processes running side by side use separate folders.
  fs::path path = fs::temp_directory_path() / ("k7-capture-cmd-" + std::to_string(::getpid()));
  // An empty string stands for an unset TMPDIR, so a TMPDIR that was set to "" is restored as
  // unset.
  std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  TempFolder() {
    fs::create_directories(path);
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TempFolder() {
    // TMPDIR is restored before the folder is removed, even after a test pointed it elsewhere with
    // setenv.
    if (saved.empty()) unsetenv("TMPDIR"); else setenv("TMPDIR", saved.c_str(), 1);
    fs::remove_all(path);
  }
};

struct CaptureCommands : ::testing::Test {
  AppFixture f;
  // The window sits at (100, 200), which the detect_live reply reports as its x and y.
  platform::WindowId add_game(image::Rgba8 content) {
    return f.desktop.add_window(platform::fake::framed_window("Kharos VII", {100, 200}, std::move(content)));
  }
};

TEST_F(CaptureCommands, DetectLiveReportsTheLoadedManifestsLandmarks) {
  // With no game window, both the capture path and the grab fallback fail with the same not-found
  // text.
  auto absent = f.call("detect_live");
  EXPECT_EQ(absent->body, fmt::format("WGC capture failed: {}; grab fallback failed: {}", capture::kGameWindowNotFound,
                                      capture::kGameWindowNotFound));

  const scene::Scene s = scene::render_scene({});
  add_game(s.frame);
  // The frame is captured before the manifest is checked, so this refusal appears only once a
  // window exists.
  auto unloaded = f.call("detect_live");  // the frame is captured first, then the manifest is missed
  EXPECT_EQ(unloaded->body, "chrome manifest not loaded - call load_chrome_manifest before detect_live");

  ASSERT_TRUE(f.call("load_chrome_manifest", R"({"manifestDir": )" + json::to_compact(kSample) + "}")->ok);
  platform::fake::FakeOverlayWindow overlay;
  overlay.insets = platform::ClientInsets{3, 27, 1180, 820};
  f.ctx.window = &overlay;
  auto reply = f.call("detect_live");
  ASSERT_TRUE(reply && reply->ok) << reply->body;
  auto report = json::parse<Report>(reply->body);
  ASSERT_TRUE(report) << report.error();
  // The sample manifest has four landmarks, and on a rendered default scene all four must match
  // confidently.
  ASSERT_EQ(report->chrome.matches.size(), 4u);
  for (const auto& m : report->chrome.matches) EXPECT_TRUE(m.is_confident) << m.name;
  EXPECT_NE(reply->body.find(R"(,"board_pan":{"translate_x":)"), std::string::npos) << reply->body;
  // `tracker_mode` is false and `manifest` is null because no calibration has run in this fixture.
  EXPECT_TRUE(reply->body.ends_with(
      R"(,"tracker_mode":false,"window":{"title":"Kharos VII","backend":"windows-graphics-capture+d3d11",)"
      R"("x":100,"y":200,"width":1920,"height":2064},)"
      R"("overlay":{"left_inset":3,"top_inset":27,"client_width":1180,"client_height":820},"manifest":null})"))
      << reply->body;

  // When the overlay cannot report its insets, the reply still succeeds and carries zeros in their
  // place.
  overlay.insets = std::unexpected(std::string("no window"));
  reply = f.call("detect_live");
  EXPECT_NE(reply->body.find(R"("overlay":{"left_inset":0,"top_inset":0,"client_width":0,"client_height":0})"),
            std::string::npos);
}

TEST_F(CaptureCommands, CaptureToFileWritesAPngOfTheFrame) {
  TempFolder tmp;
  const image::Rgba8 content = scene::render_scene({.width = 320, .height = 344}).frame;
  add_game(content);
  const std::int64_t before = now_seconds();
  auto reply = f.call("capture_to_file");
  const std::int64_t after = now_seconds();
  ASSERT_TRUE(reply && reply->ok) << reply->body;

  fs::path written;
  // The call may cross a second boundary, so every second between `before` and `after` is tried,
  // e.g. 100 and 101.
  for (std::int64_t t = before; t <= after; ++t) {
    if (fs::exists(capture_file_path(tmp.path, t))) written = capture_file_path(tmp.path, t);
  }
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(reply->body, json::to_compact(written.string() + " (320x344, windows-graphics-capture+d3d11)"));
  auto decoded = image::decode_image_file(written);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_TRUE(std::holds_alternative<image::Rgba8>(*decoded));
  // Pixel equality with the rendered frame shows the PNG keeps all four channels without loss.
  EXPECT_EQ(std::get<image::Rgba8>(*decoded), content);
}

TEST_F(CaptureCommands, CaptureToFileFailures) {
  TempFolder tmp;
  EXPECT_EQ(f.call("capture_to_file")->body,
            fmt::format("WGC capture failed: {}; grab fallback failed: {}", capture::kGameWindowNotFound,
                        capture::kGameWindowNotFound));
  add_game(scene::render_scene({.width = 64, .height = 69}).frame);
  const std::int64_t now = now_seconds();
  // Folders are made at the file names for the next six seconds, so whichever second the call
  // lands on, its PNG path is already a directory; the "/x" child forces the path itself to be
  // created as a folder.
  for (std::int64_t t = now; t <= now + 5; ++t) fs::create_directories(capture_file_path(tmp.path, t) / "x");
  auto reply = f.call("capture_to_file");
  ASSERT_FALSE(reply->ok);
  EXPECT_TRUE(reply->body.starts_with("save capture " + (tmp.path / "k7-capture-").string())) << reply->body;
  EXPECT_TRUE(reply->body.ends_with(".png: Is a directory")) << reply->body;

  // A temporary folder that is a file: the reply names the whole path that was tried.
  const fs::path not_a_folder = tmp.path / "a-file";
  std::ofstream(not_a_folder) << "x";
  // TMPDIR now names a regular file, so the write fails on the path's parent. The TempFolder
  // destructor still restores TMPDIR.
  setenv("TMPDIR", not_a_folder.c_str(), 1);
  reply = f.call("capture_to_file");
  ASSERT_FALSE(reply->ok);
  EXPECT_TRUE(reply->body.starts_with("save capture " + (not_a_folder / "k7-capture-").string()))
      << reply->body;
  EXPECT_TRUE(reply->body.ends_with(".png: Not a directory")) << reply->body;
}

TEST(CaptureFilePath, NamedAfterTheUnixSecond) {
  EXPECT_EQ(capture_file_path("/tmp", 1700000000), fs::path("/tmp/k7-capture-1700000000.png"));
  // Negative seconds are clamped to 0 in the name.
  EXPECT_EQ(capture_file_path("/tmp", -5), fs::path("/tmp/k7-capture-0.png"));
}

}  // namespace
}  // namespace k7::app::test
