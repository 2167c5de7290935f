#pragma once
// The live commands on the fake desktop: a game window showing rendered frames to the live capture, manifest
// roots in a temporary folder made from the bundled manifests (copied, or edited: fewer landmarks, other
// screens, moved expected centres), and the commands' replies.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/command.h"
#include "chrome/manifest.h"
#include "json/json.h"
#include "platform/fake/fake_services.h"
#include "scene/board_sequences.h"
#include "scene/scene.h"

namespace k7::app::test {

namespace fs = std::filesystem;

inline const fs::path kBundled = fs::path(K7_SOURCE_DIR) / "data" / "k7-chrome";
inline constexpr const char* kParagon = "1920x2064-paragon";
inline constexpr const char* kSkillTree = "1920x2064-skill-tree";

// A fresh folder, removed with its contents at the end.
class TempFolder {
 public:
  explicit TempFolder(std::string_view tag) {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() / fmt::format("k7-{}-{}-{}", tag, ::getpid(), counter.fetch_add(1));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Copies the bundled manifest `source` to `folder`, passing its manifest through `edit` first.
inline void write_manifest(const fs::path& folder, const std::string& source,
                           const std::function<void(chrome::ChromeManifest&)>& edit = {}) {
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(kBundled / source)) {
    if (entry.path().extension() == ".png") fs::copy_file(entry.path(), folder / entry.path().filename());
  }
  std::ifstream in(kBundled / source / "manifest.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  chrome::ChromeManifest manifest = *json::parse<chrome::ChromeManifest>(text);
  if (edit) edit(manifest);
  std::ofstream(folder / "manifest.json", std::ios::binary) << json::to_pretty(manifest);
}

// Keeps only the named landmarks, in their manifest order.
inline std::function<void(chrome::ChromeManifest&)> only(std::vector<std::string> names) {
  return [names](chrome::ChromeManifest& m) {
    std::erase_if(m.chrome_landmarks,
                  [&](const auto& l) { return std::ranges::find(names, l.name) == names.end(); });
  };
}

// Renders are costly at full size: each scene is rendered once per test program.
inline const scene::Scene& rendered(const std::string& key, const std::function<scene::SceneSetup()>& scene_setup) {
  static std::map<std::string, scene::Scene> cache;
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, scene::render_scene(scene_setup())).first;
  return it->second;
}

inline const scene::Scene& paragon_scene() {
  return rendered("paragon", [] { return scene::SceneSetup{}; });
}
inline const scene::Scene& skill_tree_scene() {
  return rendered("skill-tree", [] {
    scene::SceneSetup s;
    s.screen = scene::Screen::skill_tree;
    return s;
  });
}

// K7_TRACK_LOG pointed at a file for the length of a test.
class TrackLogFile {
 public:
  explicit TrackLogFile(const fs::path& path) : path_(path) { setenv("K7_TRACK_LOG", path.c_str(), 1); }
  ~TrackLogFile() { unsetenv("K7_TRACK_LOG"); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  fs::path path_;
};

// The `manifest` member of a detection reply as JSON text ("<none>" when the reply has none).
inline std::string manifest_of(const CommandReply& reply) {
  const std::size_t at = reply.body.rfind(R"("manifest":)");
  return at == std::string::npos ? "<none>" : reply.body.substr(at + 11, reply.body.size() - at - 12);
}

struct LiveFixture : ::testing::Test {
  platform::fake::FakeServices fake;
  AppState state;
  CommandContext ctx{state, fake.services, nullptr};
  TempFolder root{"live-root"};
  platform::WindowId game = 0;

  // The manifest root as the argument object of the live commands.
  std::string root_args() const {
    return R"({"manifestRoot":)" + json::to_compact(root.path().string()) + "}";
  }

  CommandReply call(std::string_view name, std::string_view args) {
    std::optional<CommandReply> reply = dispatch_command(name, args, ctx);
    return reply ? *reply : CommandReply{false, "<not in the table>"};
  }
  CommandReply poll() { return call("detect_live_auto", root_args()); }

  // Shows `frame` in the game window (made at (100, 200) on first use) and waits until the live capture holds
  // it, or holds a change of the window unread (which the next take reads as the window is then).
  void show(const image::Rgba8& frame) {
    if (game == 0) {
      game = fake.desktop.add_window(platform::fake::framed_window("Kharos VII", {100, 200}, frame));
      return;
    }
    fake.desktop.set_content(game, frame);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        auto live = state.live_capture.lock();
        if (!live->has_value()) return;
        std::lock_guard slot((*live)->slot->mutex);
        if ((*live)->slot->unread || ((*live)->slot->frame && *(*live)->slot->frame == frame)) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the live capture never showed the new frame";
  }

  std::optional<fs::path> selection() { return *state.selected_manifest.lock(); }
  std::uint32_t ticks() { return *state.selected_manifest_ticks.lock(); }
  std::size_t cached() { return state.prepared_manifests.lock()->size(); }
};

}  // namespace k7::app::test
