#pragma once
// Learned anchors: per manifest, templates and reference centres kept in the user's `learned-anchors` folder that
// replace a board-locked landmark's own template and expected place. Nothing here reports an error: whatever cannot
// be used is left out.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "chrome/manifest.h"
#include "json/json.h"

namespace k7::chrome {

struct LearnedAnchorRecord {
  std::string name;
  std::uint32_t width = 0;   // read and required, not used
  std::uint32_t height = 0;  // read and required, not used
  std::array<std::int32_t, 2> reference_center{};
};

struct LearnedAnchorIndex {
  std::vector<LearnedAnchorRecord> anchors;
};

using LearnedAnchorMap = std::unordered_map<std::string, LearnedAnchor>;

// The manifest folder's own name made safe for a folder name: ASCII letters, digits, "-", "." and "_" kept, every
// other character (of whatever length) one "_"; "default" when that leaves nothing. Nothing when `folder_name` is not
// valid UTF-8.
std::optional<std::string> safe_folder_name(std::string_view folder_name);

// The anchors of `index.json` in an anchor folder whose images load and are at least 8 x 8; a later record of a name
// replaces an earlier one. A missing or malformed index gives an empty map.
LearnedAnchorMap load_learned_anchor_index(const std::filesystem::path& anchor_folder);

// Installs `anchors` into the manifest and forgets its remembered landmark centres (the last valid pan is kept).
void set_learned_anchors(PreparedChromeManifest& manifest, LearnedAnchorMap anchors);

// Loads the anchors of the manifest folder `manifest_folder` from the learned-anchors folder (when known) and
// installs them when at least one is usable; otherwise the manifest is left as it was.
void load_learned_anchors(const std::optional<std::filesystem::path>& learned_anchors_dir,
                          const std::filesystem::path& manifest_folder, PreparedChromeManifest& manifest);

}  // namespace k7::chrome

template <>
struct k7::json::Record<k7::chrome::LearnedAnchorRecord> {
  using T = k7::chrome::LearnedAnchorRecord;
  static constexpr std::string_view name = "LearnedAnchorRecord";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("width", &T::width),
                                                 field("height", &T::height), field("reference_center", &T::reference_center));
};

template <>
struct k7::json::Record<k7::chrome::LearnedAnchorIndex> {
  using T = k7::chrome::LearnedAnchorIndex;
  static constexpr std::string_view name = "LearnedAnchorIndex";
  static constexpr auto fields = std::make_tuple(field("anchors", &T::anchors));
};
