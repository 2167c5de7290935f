#pragma once
// The simulated game's state and its commands, apart from the window: which build and route boards it shows,
// the screen, the board's pan and zoom, and the text of the script commands and status lines.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paragon/builds.h"
#include "scene/scene.h"
#include "sim_board.h"
#include "util/result.h"

namespace k7::sim {

struct SimData {
  paragon::WarlockBuild build;
  std::vector<RouteBoard> boards;  // the route's boards that the catalog knows
};

// Reads `<data>/game-data/<class>/paragon-positions.json` and `builds.json` and projects the build with this
// id, or without one the first build of the build list with at least two boards.
Result<SimData> load_sim_data(const std::filesystem::path& data_dir, std::string_view class_slug,
                              const std::optional<std::string>& build_id);

struct Command {
  enum class Kind { pan, zoom, screen, board, glide, wait, reopen, node, glows, status, quit };
  Kind kind = Kind::status;
  double x = 0;         // pan dx, glide dx; zoom factor
  double y = 0;         // pan dy, glide dy
  double rate = 1;      // glide zoom factor per second
  std::int64_t ms = 0;  // glide duration, wait, reopen delay
  std::string arg;      // screen name, board step or slug, node id, glows on or off
  std::string text;     // the command as written back in its status line
};

// One script line: `pan dx dy`, `zoom factor`, `screen paragon|skill_tree`, `board next|prev|<slug>`,
// `glide dx dy zoom_rate duration_ms` (pixels and zoom factor per second), `wait ms`, `reopen [delay_ms]`,
// `node <id>`, `glows on|off`, `status`, `quit`. Blank lines and lines starting with '#' give nullopt.
Result<std::optional<Command>> parse_command(std::string_view line);

class Sim {
 public:
  Sim(SimData data, std::uint32_t width, std::uint32_t height);

  const SimData& data() const { return data_; }
  const RouteBoard& board() const { return data_.boards[board_]; }
  scene::Screen screen() const { return screen_; }
  const scene::BoardPose& pose() const { return pose_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool glows() const { return glows_; }  // the glows of sim_glows.h are shown

  // The changes of state; each returns whether the picture changed.
  bool resize(std::uint32_t width, std::uint32_t height);
  bool set_pose(const scene::BoardPose& pose);
  // pan, zoom, screen, board, glows; other kinds change nothing here. Fails on an unknown screen or board.
  Result<bool> apply(const Command& c);

  scene::SceneSetup scene_setup() const;

  // " board=<slug> screen=<name> hub=<x>,<y> pitch=<p> zoom=<z> pan=<x>,<y> size=<w>x<h>" from the rendered
  // scene (hub and pitch "none" when no board is shown).
  std::string truth(const scene::Scene& shown) const;
  // The node's place in the frame, when the shown scene has the board and the node is one of its nodes.
  std::optional<std::array<double, 2>> node_position(const scene::Scene& shown, std::string_view id) const;

 private:
  SimData data_;
  std::uint32_t width_;
  std::uint32_t height_;
  scene::Screen screen_ = scene::Screen::paragon;
  std::size_t board_ = 0;
  scene::BoardPose pose_;
  bool glows_ = false;
};

}  // namespace k7::sim
