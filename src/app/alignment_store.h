#pragma once
// Alignment profiles: where and how large the front end draws a board's grid, kept by profile name in
// `alignments.json` in the per-user application folder.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "json/json.h"
#include "platform/app_control.h"
#include "platform/file_lock.h"
#include "util/result.h"

namespace k7::app {

// The player's correction of a calibration, kept with the alignment it was saved in so that later
// calibrations keep it: the offsets moved by (cells_x, cells_y) cells and the cell size multiplied by
// `scale_factor`.
struct AlignmentNudge {
  float cells_x = 0;
  float cells_y = 0;
  float scale_factor = 1;
};

struct Alignment {
  float offset_x = 0;  // percent of the frame width
  float offset_y = 0;  // percent of the frame height
  float scale = 1;     // width of one cell, percent of the frame width
  std::optional<float> scale_y;  // height of one cell, percent of the frame height
  std::optional<AlignmentNudge> nudge;  // written only when present
};

// An alignment is written with `nudge` only when it holds one, so that alignments without a nudge keep the
// four keys of stored files and replies written before it existed.
void write_json(json::Writer& w, const Alignment& a);

struct AlignmentStore {
  std::map<std::string, Alignment> profiles;  // by name, in byte order
};

// <per-user application folder>/alignments.json, or "resolve app config dir: {}".
Result<std::filesystem::path> alignment_store_path(platform::AppControl& app);

// The store at `path`, or the reason it cannot be read or parsed. A profile holding a number beyond single
// precision is left out (its name added to `left_out`) and the other profiles are read.
Result<AlignmentStore> read_alignment_store(const std::filesystem::path& path,
                                            std::vector<std::string>* left_out = nullptr);

// The store at `path` (as read_alignment_store); a missing, unreadable or malformed file is the empty store.
AlignmentStore load_alignment_profiles(const std::filesystem::path& path);

// Writes `store` as pretty JSON, replacing the file atomically through `platform::write_file_privately` (a
// fresh private file beside it, renamed over it): a reader sees the old store or the new one, never part of
// one, and nothing planted beside the store is followed. Errors: "create config dir {}: {}", "write
// alignments {}: {}". A store with a non-finite offsetX, offsetY, scale or nudge is refused ("write
// alignments {}: profile {} holds ...") and the file is left as it was: written, it would not read back.
Status save_alignment_profiles(const std::filesystem::path& path, const AlignmentStore& store);

// Creates the store's folder when missing and waits for the lock that every read-modify-write of the store
// holds, until the returned object is destroyed. Errors: "create config dir …", "write alignments …".
Result<platform::FileLock> lock_alignment_store(const std::filesystem::path& path);

// Copies the file at `path` to "<name>.bad-<unix time>" so that a save does not discard what it could not
// read (a whole store, or a profile left out); the store itself stays until the save replaces it.
Result<std::filesystem::path> keep_unreadable_store(const std::filesystem::path& path);

Result<std::string> load_alignment_command(const json::CommandArgs& args, CommandContext& ctx);
Result<std::string> save_alignment_command(const json::CommandArgs& args, CommandContext& ctx);

// The fields of a stored nudge, for `AlignmentNudge` and for records of the same members.
template <class T>
constexpr auto nudge_fields() {
  using json::field, json::kDefault;
  return std::make_tuple(field("cellsX", &T::cells_x, kDefault), field("cellsY", &T::cells_y, kDefault),
                         field("scaleFactor", &T::scale_factor, kDefault));
}

// The fields of a stored alignment profile, for `Alignment` and for records of the same members.
template <class T>
constexpr auto alignment_fields() {
  using json::field, json::kDefault;
  return std::make_tuple(field("offsetX", &T::offset_x, kDefault), field("offsetY", &T::offset_y, kDefault),
                         field("scale", &T::scale, kDefault), field("scaleY", &T::scale_y),
                         field("nudge", &T::nudge));
}

}  // namespace k7::app

template <>
struct k7::json::Record<k7::app::AlignmentNudge> {
  using T = k7::app::AlignmentNudge;
  static constexpr std::string_view name = "AlignmentNudge";
  static constexpr auto fields = k7::app::nudge_fields<T>();
};

template <>
struct k7::json::Record<k7::app::Alignment> {
  static constexpr std::string_view name = "Alignment";
  static constexpr auto fields = k7::app::alignment_fields<k7::app::Alignment>();
};

template <>
struct k7::json::Record<k7::app::AlignmentStore> {
  using T = k7::app::AlignmentStore;
  static constexpr std::string_view name = "AlignmentStore";
  static constexpr auto fields = std::make_tuple(field("profiles", &T::profiles, kDefault));
};
