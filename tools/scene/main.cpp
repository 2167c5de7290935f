// k7-scene: renders synthetic Kharos VII frames, or cuts a chrome manifest's templates from one.
//
//   k7-scene render OUT.png [options]      writes the frame; prints each landmark's truth (and the board's) on stdout
//   k7-scene manifest DIR --landmarks a,b  writes DIR/manifest.json and DIR/<landmark>.png cut from a frame at rest
//
// options: --size WxH (1920x2064)  --screen paragon|skill-tree  --pan X,Y  --zoom S  --bars TOP,BOTTOM
//          --noise N  --seed N  --hide a,b  --no-board
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "image/codec.h"
#include "image/convert.h"
#include "scene/manifest_writer.h"
#include "scene/scene.h"

namespace {

using k7::scene::Scene;
using k7::scene::SceneSetup;

// Empty pieces are dropped, so "a,,b" gives {"a", "b"} and "" gives none. The loop runs to
// `s.size()` inclusive so that the last piece is flushed.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == sep) {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Needs exactly two non-empty pieces: "1920x" or "1x2x3" fail. A `stod` exception becomes false,
// so callers can report usage instead of aborting.
bool two_numbers(const std::string& s, char sep, double& a, double& b) {
  const auto parts = split(s, sep);
  if (parts.size() != 2) return false;
  try {
    a = std::stod(parts[0]);
    b = std::stod(parts[1]);
  } catch (...) {
    return false;
  }
  return true;
}

// Exit status 2 sets bad usage apart from the status 1 that `render` and `manifest` return when
// they fail to write.
[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "k7-scene: %s\nusage: k7-scene render OUT.png [options] | k7-scene manifest DIR --landmarks a,b [options]\n",
               why.c_str());
  std::exit(2);
}

// `landmarks` is filled for either command but only `manifest` reads it.
struct Options {
  SceneSetup scene_setup;
  std::vector<std::string> landmarks;
};

// Options start at argv[3], because argv[1] is the command and argv[2] the output path. A later
// option overrides an earlier one, and a repeated --hide replaces the list instead of adding to
// it.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i past the value, so the loop does not read the value as an option. A flag given
    // last with no value exits through `usage`.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value after " + a);
      return argv[++i];
    };
    double x = 0, y = 0;
    if (a == "--size") {
      // Casting to `uint32_t` truncates, so "1920.7x2064" gives 1920.
      if (!two_numbers(value(), 'x', x, y) || x < 1 || y < 1) usage("--size takes WxH");
      o.scene_setup.width = std::uint32_t(x), o.scene_setup.height = std::uint32_t(y);
    } else if (a == "--screen") {
      const std::string s = value();
      if (s != "paragon" && s != "skill-tree") usage("--screen takes paragon or skill-tree");
      o.scene_setup.screen = s == "paragon" ? k7::scene::Screen::paragon : k7::scene::Screen::skill_tree;
    } else if (a == "--pan") {
      if (!two_numbers(value(), ',', o.scene_setup.board.pan_x, o.scene_setup.board.pan_y)) usage("--pan takes X,Y");
    } else if (a == "--zoom") {
      o.scene_setup.board.zoom = std::stod(value());
    } else if (a == "--bars") {
      if (!two_numbers(value(), ',', x, y) || x < 0 || y < 0) usage("--bars takes TOP,BOTTOM");
      o.scene_setup.bar_top = std::uint32_t(x), o.scene_setup.bar_bottom = std::uint32_t(y);
    } else if (a == "--noise") {
      o.scene_setup.noise = std::stoi(value());
    } else if (a == "--seed") {
      o.scene_setup.seed = std::uint32_t(std::stoul(value()));
    } else if (a == "--hide") {
      o.scene_setup.hidden = split(value(), ',');
    } else if (a == "--no-board") {
      o.scene_setup.show_board = false;
    } else if (a == "--landmarks") {
      o.landmarks = split(value(), ',');
    } else {
      usage("unknown option " + a);
    }
  }
  return o;
}

int render(const std::string& out, const Options& o) {
  const Scene scene = k7::scene::render_scene(o.scene_setup);
  // The frame is written as RGB, without its alpha. On failure nothing is printed to stdout.
  if (auto r = k7::image::write_png_file(out, k7::image::to_rgb(scene.frame)); !r) {
    std::fprintf(stderr, "k7-scene: write %s: %s\n", out.c_str(), r.error().c_str());
    return 1;
  }
  // Prints one JSON object per line for every landmark of the screen, hidden or out of view ones
  // included with "visible" false. Doubled braces are fmt's escape for a literal brace.
  for (const auto& l : scene.landmarks)
    fmt::print("{{\"name\":\"{}\",\"kind\":\"{}\",\"screen\":\"{}\",\"center\":[{:.2f},{:.2f}],\"size\":[{:.2f},{:.2f}],"
               "\"visible\":{}}}\n",
               l.name, kind_name(l.kind), tag_name(l.screen), l.center_x, l.center_y, l.width, l.height, l.visible);
  // Only paragon frames with the board shown have a board, so other frames print landmark lines
  // only.
  if (scene.board)
    fmt::print("{{\"board\":{{\"hub\":[{:.2f},{:.2f}],\"pitch\":{:.3f},\"pan\":[{},{}],\"zoom\":{},"
               "\"edges\":[{:.2f},{:.2f},{:.2f},{:.2f}]}}}}\n",
               scene.board->hub_x, scene.board->hub_y, scene.board->pitch, scene.board->pan_x, scene.board->pan_y,
               scene.board->zoom, scene.board->left, scene.board->top, scene.board->right, scene.board->bottom);
  return 0;
}

int manifest(const std::filesystem::path& dir, const Options& o) {
  // Exits with the usage status before anything is rendered or written.
  if (o.landmarks.empty()) usage("manifest needs --landmarks");
  if (auto r = k7::scene::write_chrome_manifest(dir, o.scene_setup, o.landmarks); !r) {
    std::fprintf(stderr, "k7-scene: %s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Fewer than two arguments after the program name cannot hold a command and a path.
int main(int argc, char** argv) {
  if (argc < 3) usage("missing command");
  const std::string cmd = argv[1];
  // Options are parsed before the command is checked, so a bad option is reported even when the
  // command is also unknown.
  const Options o = parse(argc, argv);
  if (cmd == "render") return render(argv[2], o);
  if (cmd == "manifest") return manifest(argv[2], o);
  usage("unknown command " + cmd);
}
