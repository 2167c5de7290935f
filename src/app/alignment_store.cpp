#include "app/alignment_store.h"

#include <chrono>
#include <cmath>
#include <system_error>

#include "paragon/text_file.h"
#include "platform/private_file.h"

namespace k7::app {

namespace fs = std::filesystem;
using paragon::path_to_utf8;

namespace {

// The folder of the store, created when missing.
Status create_config_dir(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail("create config dir {}: {}", path_to_utf8(parent), ec.message());
  return {};
}

bool holds_content(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

// A store whose profiles are kept as their JSON text, to read them one by one.
struct RawProfile {
  std::string text;
};
void read_json(json::Reader& r, RawProfile& out) {
  r.peek();
  const std::size_t start = r.index();
  r.skip_value();
  out.text = std::string(r.text().substr(start, r.index() - start));
}
struct RawStore {
  std::map<std::string, RawProfile> profiles;
};

// An alignment read in double precision: a profile that reads as this but not as an `Alignment` holds a
// number beyond single precision.
struct WideNudge {
  double cells_x = 0, cells_y = 0, scale_factor = 1;
};
struct WideAlignment {
  double offset_x = 0, offset_y = 0, scale = 1;
  std::optional<double> scale_y;
  std::optional<WideNudge> nudge;
};

}  // namespace
}  // namespace k7::app

template <>
struct k7::json::Record<k7::app::RawStore> {
  using T = k7::app::RawStore;
  static constexpr std::string_view name = "AlignmentStore";
  static constexpr auto fields = std::make_tuple(field("profiles", &T::profiles, kDefault));
};

template <>
struct k7::json::Record<k7::app::WideNudge> {
  using T = k7::app::WideNudge;
  static constexpr std::string_view name = "AlignmentNudge";
  static constexpr auto fields = k7::app::nudge_fields<T>();
};

template <>
struct k7::json::Record<k7::app::WideAlignment> {
  static constexpr std::string_view name = "Alignment";
  static constexpr auto fields = k7::app::alignment_fields<k7::app::WideAlignment>();
};

namespace k7::app {

void write_json(json::Writer& w, const Alignment& a) {
  w.begin_object();
  w.key("offsetX");
  w.write(a.offset_x);
  w.key("offsetY");
  w.write(a.offset_y);
  w.key("scale");
  w.write(a.scale);
  w.key("scaleY");
  w.write(a.scale_y);
  if (a.nudge) {
    w.key("nudge");
    w.write(*a.nudge);
  }
  w.end_object();
}

Result<fs::path> alignment_store_path(platform::AppControl& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("resolve app config dir: {}", dir.error());
  return *dir / "alignments.json";
}

Result<AlignmentStore> read_alignment_store(const fs::path& path, std::vector<std::string>* left_out) {
  auto text = K7_TRY(paragon::read_utf8_file(path));
  Result<AlignmentStore> store = json::parse<AlignmentStore>(text);
  if (store) return store;
  // A profile holding a number beyond single precision (a hand edit) is left out; the others are kept. Any
  // other fault makes the whole store unreadable.
  auto raw = json::parse<RawStore>(text);
  if (!raw) return store;
  AlignmentStore kept;
  std::vector<std::string> out_of_range;
  for (const auto& [name, profile] : raw->profiles) {
    if (auto alignment = json::parse_fragment<Alignment>(profile.text)) {
      kept.profiles.emplace(name, *alignment);
    } else if (json::parse_fragment<WideAlignment>(profile.text)) {
      out_of_range.push_back(name);
    } else {
      return store;
    }
  }
  if (out_of_range.empty()) return store;
  if (left_out) *left_out = std::move(out_of_range);
  return kept;
}

AlignmentStore load_alignment_profiles(const fs::path& path) {
  return read_alignment_store(path).value_or(AlignmentStore{});
}

Status save_alignment_profiles(const fs::path& path, const AlignmentStore& store) {
  // A non-finite offset or scale would be written as null, which the reader refuses: the whole store would
  // read as empty. Such a store is refused and the file stays as it was.
  for (const auto& [name, a] : store.profiles) {
    if (!std::isfinite(a.offset_x) || !std::isfinite(a.offset_y) || !std::isfinite(a.scale)) {
      return fail("write alignments {}: profile {} holds an offsetX, offsetY or scale that is not finite",
                  path_to_utf8(path), name);
    }
    if (a.nudge && !(std::isfinite(a.nudge->cells_x) && std::isfinite(a.nudge->cells_y) &&
                     std::isfinite(a.nudge->scale_factor))) {
      return fail("write alignments {}: profile {} holds a nudge that is not finite", path_to_utf8(path), name);
    }
  }
  K7_TRY(create_config_dir(path));
  if (auto written = platform::write_file_privately(path, json::to_pretty(store)); !written) {
    return fail("write alignments {}: {}", path_to_utf8(path), written.error());
  }
  return {};
}

// The lock is an flock on a lock file of its own beside the store, "alignments.json.lock", which no save
// replaces. Not on the store itself: every save renames a new file over the store, so a writer that waited on
// the store's old file would hold a lock on a file that no longer has the name, while the next writer locks
// the new one, and both would read and write at once.
Result<platform::FileLock> lock_alignment_store(const fs::path& path) {
  K7_TRY(create_config_dir(path));
  fs::path lock_file = path;
  lock_file += ".lock";
  auto lock = platform::FileLock::acquire(lock_file);
  if (!lock) return fail("write alignments {}: {}", path_to_utf8(path), lock.error());
  return lock;
}

Result<fs::path> keep_unreadable_store(const fs::path& path) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  fs::path backup = path;
  backup += ".bad-" + std::to_string(now.count());
  std::error_code ec;
  for (int n = 1; fs::exists(backup, ec); ++n) {
    backup = path;
    backup += ".bad-" + std::to_string(now.count()) + "-" + std::to_string(n);
  }
  // A copy, not a rename: a reader meanwhile still finds the store (the profiles that could be read).
  fs::copy_file(path, backup, fs::copy_options::none, ec);
  if (ec) return fail("keep unreadable alignments {}: {}", path_to_utf8(path), ec.message());
  return backup;
}

Result<std::string> load_alignment_command(const json::CommandArgs& args, CommandContext& ctx) {
  auto profile = K7_TRY(args.get<std::string>("profile"));
  auto path = K7_TRY(alignment_store_path(ctx.platform.app));
  AlignmentStore store = load_alignment_profiles(path);
  auto found = store.profiles.find(profile);
  if (found == store.profiles.end()) return std::string("null");
  return json::to_compact(found->second);
}

Result<std::string> save_alignment_command(const json::CommandArgs& args, CommandContext& ctx) {
  auto profile = K7_TRY(args.get<std::string>("profile"));
  auto alignment = K7_TRY(args.get<Alignment>("alignment"));
  auto path = K7_TRY(alignment_store_path(ctx.platform.app));
  // Held from the read to the replacement, so that a save of another program in between is not lost.
  const platform::FileLock lock = K7_TRY(lock_alignment_store(path));
  std::vector<std::string> left_out;
  Result<AlignmentStore> existing = read_alignment_store(path, &left_out);
  AlignmentStore store = existing.value_or(AlignmentStore{});
  // What cannot be read back is kept under another name before the store is written without it.
  if ((!existing || !left_out.empty()) && holds_content(path)) {
    if (auto kept = keep_unreadable_store(path); !kept) return fail_text(kept.error());
  }
  store.profiles.insert_or_assign(profile, alignment);
  K7_TRY(save_alignment_profiles(path, store));
  return std::string("null");
}

}  // namespace k7::app
