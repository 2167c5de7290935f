#pragma once
// Synthetic Kharos VII frames with ground truth: the game's user interface (tabs, buttons, counters) at fixed places
// and, on the Paragon screen, a 21 x 21 Paragon board (node grid around a hub, border edges, a red edge, lit and unlit
// nodes, orange board-locked features) at any pan and zoom, optionally letterboxed and noisy.
//
// Geometry. The game's picture fills the frame's rows bar_top .. height - bar_bottom (black bars elsewhere). The user
// interface is laid out at the scale k = min(width / 1920, picture height / 2064), anchored to the picture's edges, so
// a frame of half the size shows the same picture at half the size. Coordinates are continuous frame pixels: pixel
// (i, j) covers [i, i + 1) x [j, j + 1).
//
// The board. Its hub rests at (0.609375 W, top + 0.5397 H) of the picture (W x H) with a node pitch of 56 k pixels;
// `pan` moves the hub by (pan_x, pan_y) pixels and `zoom` scales the board about the hub, so a board point p at rest
// is drawn at hub + pan + zoom * (p - hub).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"

namespace k7::scene {

enum class Screen { paragon, skill_tree };
enum class Kind { fixed, board_locked };
enum class ScreenTag { skill_tree, paragon, both };  // the screen a landmark belongs to

std::string_view kind_name(Kind k);       // "fixed", "board_locked"
std::string_view tag_name(ScreenTag s);   // "skill_tree", "paragon", "both"

// Which nodes are lit: scattered one by one, or in 2 x 2 clusters (allocated nodes adjoin, as along a build's paths).
enum class LitPattern { scattered, clustered };

struct BoardPose {
  double pan_x = 0;
  double pan_y = 0;
  double zoom = 1;
};

// A node of a board drawn from data: its place in pitches from the board's hub, and whether it is lit (else it
// is drawn as an unlit ring).
struct LayoutNode {
  double x = 0;
  double y = 0;
  bool lit = false;
};

// A board drawn from data instead of the seeded 21 x 21 pattern: only the given nodes (no hub node), on a face
// bounded by the given edges, with faint grid lines through the nodes' columns (whole pitches from the hub). Its
// row lines are faint through the nodes' rows, or, with a `row_line_offset` between 0 and 1, bright lines that
// far below the rows, between the nodes.
struct BoardLayout {
  std::vector<LayoutNode> nodes;
  double left = -10.5;  // edges, pitches from the hub
  double top = -10.5;
  double right = 10.5;
  double bottom = 10.5;
  double row_line_offset = 0;
};

struct SceneSetup {
  std::uint32_t width = 1920;
  std::uint32_t height = 2064;
  std::uint32_t bar_top = 0;     // black rows above the picture
  std::uint32_t bar_bottom = 0;  // black rows below it
  Screen screen = Screen::paragon;
  BoardPose board;               // Paragon screen only
  bool show_board = true;        // Paragon screen only
  std::vector<std::string> hidden;  // landmarks left out of the picture, by name
  int noise = 0;                 // amplitude of uniform per-channel noise (0: none)
  std::uint32_t seed = 1;        // of the noise
  std::uint32_t board_seed = 7;  // of the lit-node pattern
  LitPattern lit_pattern = LitPattern::scattered;
  bool dark_unlit = false;       // unlit nodes drawn as dark sockets (darker than the board face) instead of rings
  std::vector<BoardPose> other_boards;  // further boards drawn under the main one, board_seed + 1, + 2, ...
  std::optional<BoardLayout> layout;    // the main board drawn from data (its seed and lit pattern unused)
};

struct LandmarkTruth {
  std::string name;
  Kind kind = Kind::fixed;
  ScreenTag screen = ScreenTag::both;
  double center_x = 0;  // true centre, frame pixels
  double center_y = 0;
  double width = 0;     // drawn size, frame pixels
  double height = 0;
  bool visible = true;  // drawn and wholly inside the picture
};

struct BoardTruth {
  double hub_x = 0;   // centre of the hub node, frame pixels
  double hub_y = 0;
  double pitch = 0;   // distance between neighbouring nodes, pixels
  double pan_x = 0;
  double pan_y = 0;
  double zoom = 1;
  double left = 0;    // the border edges (outer board square), frame pixels
  double top = 0;
  double right = 0;
  double bottom = 0;
  int cells = 21;
  double rest_hub_x = 0;  // the hub at pan 0 and zoom 1
  double rest_hub_y = 0;
  double rest_pitch = 0;
};

struct Scene {
  image::Rgba8 frame;
  std::vector<LandmarkTruth> landmarks;  // every landmark of the screen, drawn or not
  std::optional<BoardTruth> board;       // on the Paragon screen when shown
  std::vector<BoardTruth> other_boards;  // of SceneSetup::other_boards
  double ui_scale = 1;                   // k
  std::uint32_t picture_top = 0;         // first row of the picture
  std::uint32_t picture_height = 0;

  const LandmarkTruth* find(std::string_view name) const;
};

Scene render_scene(const SceneSetup& scene_setup);

// Whether the node at (column, row) of the 21 x 21 grid (the hub is (10, 10)) of a board drawn with this seed is lit.
bool board_node_lit(std::uint32_t board_seed, int column, int row, LitPattern pattern = LitPattern::scattered);

// The names of every landmark of a screen, in drawing order.
std::vector<std::string> landmark_names(Screen screen);

}  // namespace k7::scene
