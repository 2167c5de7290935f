// k7-cmd against a window on a private Xvfb server that shows a rendered game frame: detect_live with the sample
// manifest, and capture_to_file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "capture/fake_fixture.h"
#include "capture/x11_harness.h"
#include "image/codec.h"
#include "json/json.h"
#include "scene/scene.h"

namespace {

// One entry of the chrome part of a detect_live answer; the test reads only its name and whether
// it is confident.
struct Match {
  std::string name;
  bool is_confident = false;
};
struct Chrome {
  std::vector<Match> matches;
};
// The window part of a detect_live answer: position as signed values, size as unsigned, compared
// as 64-bit values below.
struct Window {
  std::string title;
  std::string backend;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};
// The parts of the detect_live payload the test checks, parsed from the text between the `{"ok":`
// prefix and the closing brace.
struct Report {
  Chrome chrome;
  Window window;
};

}  // namespace

// These Record specialisations tell k7::json which JSON key goes to which member; the key strings
// are the names looked up in k7-cmd's answer.
template <>
struct k7::json::Record<Match> {
  static constexpr std::string_view name = "Match";
  static constexpr auto fields = std::make_tuple(field("name", &Match::name), field("is_confident", &Match::is_confident));
};
template <>
struct k7::json::Record<Chrome> {
  static constexpr std::string_view name = "Chrome";
  static constexpr auto fields = std::make_tuple(field("matches", &Chrome::matches));
};
template <>
struct k7::json::Record<Window> {
  static constexpr std::string_view name = "Window";
  static constexpr auto fields =
      std::make_tuple(field("title", &Window::title), field("backend", &Window::backend), field("x", &Window::x),
                      field("y", &Window::y), field("width", &Window::width), field("height", &Window::height));
};
template <>
struct k7::json::Record<Report> {
  static constexpr std::string_view name = "Report";
  static constexpr auto fields = std::make_tuple(field("chrome", &Report::chrome), field("window", &Report::window));
};

namespace k7 {
namespace {

namespace fs = std::filesystem;

// One JSON-lines session of k7-cmd on `display`, with `tmp` as the temporary folder; the answer lines.
std::vector<std::string> run_session(const std::string& display, const fs::path& tmp, const std::string& lines) {
  // The whole session goes to a file and reaches k7-cmd on stdin through the shell's redirection,
  // so every command is read before any answer is checked.
  const fs::path input = tmp / "session.jsonl";
  std::ofstream(input) << lines;
  // DISPLAY and TMPDIR are set only for this command, and 2>&1 puts k7-cmd's error text into `out`
  // so a failing exit status shows it.
  const std::string cmd =
      "DISPLAY=" + display + " TMPDIR=" + tmp.string() + " " + K7_CMD + " - < " + input.string() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 65536> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // pclose gives the wait status, which is 0 only for a normal exit with status 0.
  EXPECT_EQ(pclose(p), 0) << out;
  std::vector<std::string> answers;
  // Text after the last newline is dropped, so "a\nb\nc" gives the answers "a" and "b".
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    answers.push_back(out.substr(start, end - start));
  }
  return answers;
}

TEST(X11Commands, DetectLiveAndCaptureToFileOnARenderedFrame) {
  auto xvfb = x11_testing::Xvfb::start();
  ASSERT_TRUE(xvfb) << xvfb.error();
  // The frame the window shows, also the reference the decoded capture file must equal pixel for
  // pixel.
  const scene::Scene s = scene::render_scene({});
  x11_testing::TestWindow game((*xvfb)->display(), s.frame, {.x = 30, .y = 20});
  // The process id keeps concurrent runs of this test from sharing a folder.
  const fs::path tmp = fs::temp_directory_path() / ("k7-x11-commands-" + std::to_string(getpid()));
  fs::create_directories(tmp);

  const std::string manifest = std::string(K7_SOURCE_DIR) + "/data/k7-chrome/1920x2064-paragon";
  // Three commands, one per line; to_compact turns the manifest path into a quoted, escaped JSON
  // string.
  const auto answers = run_session((*xvfb)->display(), tmp,
                                   R"({"cmd": "load_chrome_manifest", "args": {"manifestDir": )" +
                                       json::to_compact(manifest) + "}}\n" R"({"cmd": "detect_live"})" "\n"
                                       R"({"cmd": "capture_to_file"})" "\n");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], R"({"ok":4})");

  ASSERT_TRUE(answers[1].starts_with(R"({"ok":)")) << answers[1];
  // Skips the 6 characters of `{"ok":` and drops the final `}`: for an answer of length n it keeps
  // n - 7 characters starting at 6.
  auto report = json::parse<Report>(answers[1].substr(6, answers[1].size() - 7));
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->chrome.matches.size(), 4u);
  for (const Match& m : report->chrome.matches) EXPECT_TRUE(m.is_confident) << m.name;
  EXPECT_EQ(report->window.title, "Kharos VII");
  EXPECT_EQ(report->window.backend, "x11-composite");
  EXPECT_EQ((std::array<std::int64_t, 4>{report->window.x, report->window.y, report->window.width,
                                         report->window.height}),
            (std::array<std::int64_t, 4>{30, 20, 1920, 2064}));

  // {"ok":"<tmp>/k7-capture-<seconds>.png (1920x2064, x11-composite)"}
  const std::string prefix = R"({"ok":")" + (tmp / "k7-capture-").string();
  ASSERT_TRUE(answers[2].starts_with(prefix)) << answers[2];
  ASSERT_TRUE(answers[2].ends_with(R"x(.png (1920x2064, x11-composite)"})x")) << answers[2];
  // The path starts after the 7 characters of `{"ok":"` and ends before " (", so
  // `{"ok":"/t/k7-capture-5.png (…)"}` gives `/t/k7-capture-5.png`.
  const fs::path file = answers[2].substr(7, answers[2].find(" (") - 7);
  auto decoded = image::decode_image_file(file);
  ASSERT_TRUE(decoded) << decoded.error();
  // The decoder can give more than one pixel type, and the equality check below needs Rgba8.
  ASSERT_TRUE(std::holds_alternative<image::Rgba8>(*decoded));
  EXPECT_TRUE(std::get<image::Rgba8>(*decoded) == s.frame);
  // Reached only when every assertion above held; an ASSERT failure returns first and leaves the
  // folder.
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace k7
