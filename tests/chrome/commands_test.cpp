// The chrome commands through the dispatcher, and a k7-cmd session on the bundled sample manifest.
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include <gtest/gtest.h>

#include "app/command.h"
#include "image/codec.h"
#include "image/convert.h"
#include "platform/fake/fake_services.h"
#include "scene/scene.h"
#include "paragon/temp_dir.h"

namespace k7 {
namespace {

// The reply of detect_from_file, read back.
struct ReplyMatch {
  std::string name;
  // Each is an [x, y] pair; a landmark that was not found reads [-1, -1], as the grey-frame check
  // below relies on.
  std::array<std::int32_t, 2> matched_top_left{}, matched_center{}, expected_center{};
  float confidence = 0;
  bool is_confident = false;
  std::string screen, kind;
};
struct ReplyChrome {
  std::vector<ReplyMatch> matches;
  std::uint32_t frame_width = 0, frame_height = 0;
};
struct ReplyCanvas {
  float translate_x = 0, translate_y = 0, scale = 0;
  std::uint64_t anchor_count = 0;
  float residual_px = 0;
};
// Mirrors the top-level reply object, whose two keys are "chrome" and "canvas".
struct DetectReply {
  ReplyChrome chrome;
  ReplyCanvas canvas;
};

}  // namespace
}  // namespace k7

// These specialisations give json::parse the key for each member; the key strings must match the
// reply's key names exactly, or parsing the reply fails.
template <>
struct k7::json::Record<k7::ReplyMatch> {
  using T = k7::ReplyMatch;
  static constexpr std::string_view name = "ReplyMatch";
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("matched_top_left", &T::matched_top_left), field("matched_center", &T::matched_center),
      field("expected_center", &T::expected_center), field("confidence", &T::confidence),
      field("is_confident", &T::is_confident), field("screen", &T::screen), field("kind", &T::kind));
};
template <>
struct k7::json::Record<k7::ReplyChrome> {
  using T = k7::ReplyChrome;
  static constexpr std::string_view name = "ReplyChrome";
  static constexpr auto fields = std::make_tuple(field("matches", &T::matches), field("frame_width", &T::frame_width),
                                                 field("frame_height", &T::frame_height));
};
template <>
struct k7::json::Record<k7::ReplyCanvas> {
  using T = k7::ReplyCanvas;
  static constexpr std::string_view name = "ReplyCanvas";
  static constexpr auto fields =
      std::make_tuple(field("translate_x", &T::translate_x), field("translate_y", &T::translate_y),
                      field("scale", &T::scale), field("anchor_count", &T::anchor_count), field("residual_px", &T::residual_px));
};
template <>
struct k7::json::Record<k7::DetectReply> {
  using T = k7::DetectReply;
  static constexpr std::string_view name = "DetectReply";
  // The nested members are read through their own Record specialisations above.
  static constexpr auto fields = std::make_tuple(field("chrome", &T::chrome), field("canvas", &T::canvas));
};

namespace k7 {
namespace {

// Built from the compile-time K7_SOURCE_DIR; this manifest has four landmarks and a 1920 x 2064
// resolution, which the checks below expect.
const std::string kSample = std::string(K7_SOURCE_DIR) + "/data/k7-chrome/1920x2064-paragon";

struct Fixture {
  platform::fake::FakeServices fake;
  app::AppState state;
  // ctx holds state and fake.services, so it must stay declared after both members, which are then
  // built before it.
  app::CommandContext ctx{state, fake.services, nullptr};

  app::CommandReply call(std::string_view name, const std::string& args) {
    auto r = app::dispatch_command(name, args, ctx);
    // A dispatch that yields no value at all fails the test but returns an empty reply, so the
    // caller's own checks still run; command failures arrive instead as a reply with ok false and
    // an error text in body.
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(app::CommandReply{});
  }
};

// Encodes the text as a JSON string literal, so a path, including one with a NUL byte, reaches the
// command as the same bytes.
std::string quoted(const std::string& s) { return json::to_compact(s); }

// Every landmark of the sample is in the reply, confident, at the scene's true centre.
void expect_sample_reply(const std::string& body, const scene::Scene& s) {
  auto reply = json::parse<DetectReply>(body);
  ASSERT_TRUE(reply.has_value()) << reply.error() << "\n" << body;
  EXPECT_EQ(reply->chrome.frame_width, 1920u);
  EXPECT_EQ(reply->chrome.frame_height, 2064u);
  // Four matches, one per landmark of the sample manifest; this is the count that
  // load_chrome_manifest returns as its body.
  ASSERT_EQ(reply->chrome.matches.size(), 4u);
  for (const ReplyMatch& m : reply->chrome.matches) {
    const scene::LandmarkTruth* t = s.find(m.name);
    ASSERT_NE(t, nullptr) << m.name;
    EXPECT_TRUE(m.is_confident) << m.name;
    EXPECT_LE(std::abs(m.matched_center[0] - t->center_x), 1.0) << m.name;
    EXPECT_LE(std::abs(m.matched_center[1] - t->center_y), 1.0) << m.name;
  }
  // Two of the four landmarks serve as anchors for the canvas fit.
  EXPECT_EQ(reply->canvas.anchor_count, 2u);
  EXPECT_EQ(reply->canvas.scale, 1.0f);
}

scene::Scene panned_scene() {
  scene::SceneSetup scene_setup;
  // Board pan of x 140, y -90 and zoom 1.2, so the board-locked landmarks are away from their
  // manifest places and must be found by search.
  scene_setup.board = {140, -90, 1.2};
  return scene::render_scene(scene_setup);
}

TEST(ChromeCommands, LoadThenDetectFromFile) {
  test::TempDir dir;
  const scene::Scene s = panned_scene();
  ASSERT_TRUE(image::write_png_file(dir.path() / "frame.png", s.frame).has_value());
  ASSERT_TRUE(image::write_png_file(dir.path() / "grey.png", image::to_gray(s.frame)).has_value());
  Fixture f;

  // Nothing loaded: no file is opened.
  auto early = f.call("detect_from_file", R"({"imagePath": "/no/such/file.png"})");
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.body, "chrome manifest not loaded — call load_chrome_manifest first");

  // An empty object lacks the one required key; the error names both the key and the command.
  auto missing_arg = f.call("load_chrome_manifest", "{}");
  EXPECT_EQ(missing_arg.body,
            "invalid args `manifestDir` for command `load_chrome_manifest`: command load_chrome_manifest missing "
            "required key manifestDir");

  auto loaded = f.call("load_chrome_manifest", R"({"manifestDir": )" + quoted(kSample) + "}");
  ASSERT_TRUE(loaded.ok) << loaded.body;
  // The body of a successful load is the number of landmarks read.
  EXPECT_EQ(loaded.body, "4");

  // A failed load keeps the manifest loaded before.
  auto bad = f.call("load_chrome_manifest", R"({"manifestDir": )" + quoted((dir.path() / "none").string()) + "}");
  EXPECT_FALSE(bad.ok);
  // The error names manifest.json inside the given directory and carries the system's error text.
  EXPECT_EQ(bad.body, "read manifest " + (dir.path() / "none/manifest.json").string() + ": No such file or directory");

  auto detected = f.call("detect_from_file", R"({"imagePath": )" + quoted((dir.path() / "frame.png").string()) + "}");
  ASSERT_TRUE(detected.ok) << detected.body;
  // The prefix fixes the key order of the reply and that paragon-tab comes first, found at top
  // left (48, 28).
  EXPECT_TRUE(detected.body.starts_with(R"({"chrome":{"matches":[{"name":"paragon-tab","matched_top_left":[48,28],)"))
      << detected.body;
  expect_sample_reply(detected.body, s);

  // A grey file is accepted; it has no orange features, so the board-locked landmarks are not found.
  auto grey = f.call("detect_from_file", R"({"imagePath": )" + quoted((dir.path() / "grey.png").string()) + "}");
  ASSERT_TRUE(grey.ok) << grey.body;
  auto g = json::parse<DetectReply>(grey.body);
  ASSERT_TRUE(g.has_value()) << g.error();
  // Index 0 is a fixed landmark, still found on grey; index 2 is board-locked and reads [-1, -1].
  EXPECT_TRUE(g->chrome.matches[0].is_confident);
  EXPECT_EQ(g->chrome.matches[2].matched_center, (std::array<std::int32_t, 2>{-1, -1}));

  auto unreadable = f.call("detect_from_file", R"({"imagePath": "/no/such/file.png"})");
  // With a manifest now loaded, the file is actually opened, so the open error comes through
  // instead of the not-loaded message.
  EXPECT_EQ(unreadable.body, "open /no/such/file.png: No such file or directory");

  // A path with a NUL character would name the file before it at the operating system: every path is refused.
  const std::string nul("\0zzz", 4);
  const std::string frame_nul = (dir.path() / "frame.png").string() + nul;
  const std::string sample_nul = std::string(kSample) + nul;
  // The parent of the sample directory, the manifest root that the last three commands take.
  const std::string root_nul = std::filesystem::path(kSample).parent_path().string() + nul;
  struct Case {
    const char* name;
    std::string args, error;
  };
  // Each of the five path-taking commands refuses the path, and its error repeats the whole path,
  // NUL included.
  for (const Case& c : {
           Case{"load_chrome_manifest", R"({"manifestDir": )" + quoted(sample_nul) + "}",
                "read manifest " + sample_nul + ": path contains a NUL character"},
           Case{"detect_from_file", R"({"imagePath": )" + quoted(frame_nul) + "}",
                "open " + frame_nul + ": path contains a NUL character"},
           Case{"detect_live_auto", R"({"manifestRoot": )" + quoted(root_nul) + "}",
                "read manifest root " + root_nul + ": path contains a NUL character"},
           Case{"snap_overlay_to_k7", R"({"manifestRoot": )" + quoted(root_nul) + "}",
                "read manifest root " + root_nul + ": path contains a NUL character"},
           Case{"calibrate_board_anchor",
                R"({"manifestRoot": )" + quoted(root_nul) + R"(, "isStarter": false})",
                "read manifest root " + root_nul + ": path contains a NUL character"},
       }) {
    auto reply = f.call(c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.body, c.error) << c.name;
  }
  // A NUL in a template's file name inside a manifest is refused the same way.
  std::string manifest = test::read_all(kSample + "/manifest.json");
  const std::string first_template = R"("template_file": "paragon-tab.png")";
  ASSERT_NE(manifest.find(first_template), std::string::npos);
  manifest.replace(manifest.find(first_template), first_template.size(),
                   R"("template_file": "frame.png\u0000x")");
  dir.write("nul/manifest.json", manifest);
  auto nul_template =
      f.call("load_chrome_manifest", R"({"manifestDir": )" + quoted((dir.path() / "nul").string()) + "}");
  // The expected text holds a raw NUL, added with std::string(1, '\0') so it is not cut off; the
  // template name is joined to the manifest directory.
  EXPECT_EQ(nul_template.body, "open template " + (dir.path() / "nul").string() + "/frame.png" +
                                   std::string(1, '\0') + "x: path contains a NUL character");
}

TEST(ChromeCommands, K7CmdSessionOnTheSampleManifest) {
  test::TempDir dir;
  const scene::Scene s = panned_scene();
  ASSERT_TRUE(image::write_png_file(dir.path() / "frame.png", s.frame).has_value());
  dir.write("session.jsonl", R"({"cmd": "load_chrome_manifest", "args": {"manifestDir": )" + quoted(kSample) +
                                 "}}\n" R"({"cmd": "detect_from_file", "args": {"imagePath": )" +
                                 quoted((dir.path() / "frame.png").string()) + "}}\n");
  // Runs the k7-cmd binary with "-" so that it reads one JSON command per line from stdin, which
  // the shell redirects from the session file.
  const std::string cmd = std::string(K7_CMD) + " - < " + (dir.path() / "session.jsonl").string();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // pclose gives a wait status, so the exit code is read through WIFEXITED and WEXITSTATUS.
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::size_t newline = out.find('\n');
  ASSERT_NE(newline, std::string::npos) << out;
  // The tool wraps each successful body as {"ok": body}; the first line is the load's landmark
  // count.
  EXPECT_EQ(out.substr(0, newline), R"({"ok":4})");
  const std::string second = out.substr(newline + 1);
  ASSERT_TRUE(second.starts_with(R"({"ok":)") && second.ends_with("}\n")) << second;
  // Drops the 6 characters of {"ok": and the 2 of "}\n", 8 in all, leaving the bare
  // detect_from_file body for the same checks as the dispatcher test.
  expect_sample_reply(second.substr(6, second.size() - 8), s);
}

}  // namespace
}  // namespace k7
