#include "app/alignment_store.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>

#include "paragon/text_file.h"

namespace k7::app {

namespace fs = std::filesystem;
using paragon::path_to_utf8;

namespace {

std::string os_error_text() {
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category()).message();
}

// Writes `bytes` to a temporary file beside `path`, flushes it and renames it over `path`; the error is the cause.
Status replace_file(const fs::path& path, std::string_view bytes, const std::function<bool()>& before_replace) {
  fs::path temporary = path;
  temporary += ".tmp";
  {
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return fail_text(os_error_text());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::string why = os_error_text();
      out.close();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return fail_text(why);
    }
  }
  if (before_replace && !before_replace()) return fail_text("interrupted before the file was replaced");
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail_text(ec.message());
  }
  return {};
}

bool holds_content(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

}  // namespace

Result<fs::path> alignment_store_path(platform::AppControl& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("resolve app config dir: {}", dir.error());
  return *dir / "alignments.json";
}

Result<AlignmentStore> read_alignment_store(const fs::path& path) {
  auto text = K7_TRY(paragon::read_utf8_file(path));
  return json::parse<AlignmentStore>(text);
}

AlignmentStore load_alignment_profiles(const fs::path& path) {
  return read_alignment_store(path).value_or(AlignmentStore{});
}

Status save_alignment_profiles(const fs::path& path, const AlignmentStore& store,
                               const std::function<bool()>& before_replace) {
  // A non-finite offset or scale would be written as null, which the reader refuses: the whole store would
  // read as empty. Such a store is refused and the file stays as it was.
  for (const auto& [name, a] : store.profiles) {
    if (!std::isfinite(a.offset_x) || !std::isfinite(a.offset_y) || !std::isfinite(a.scale)) {
      return fail("write alignments {}: profile {} holds an offsetX, offsetY or scale that is not finite",
                  path_to_utf8(path), name);
    }
  }
  if (fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("create config dir {}: {}", path_to_utf8(parent), ec.message());
  }
  if (auto written = replace_file(path, json::to_pretty(store), before_replace); !written) {
    return fail("write alignments {}: {}", path_to_utf8(path), written.error());
  }
  return {};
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
  fs::rename(path, backup, ec);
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
  Result<AlignmentStore> existing = read_alignment_store(path);
  AlignmentStore store = existing.value_or(AlignmentStore{});
  if (!existing && holds_content(path)) {
    if (auto kept = keep_unreadable_store(path); !kept) return fail_text(kept.error());
  }
  store.profiles.insert_or_assign(profile, alignment);
  K7_TRY(save_alignment_profiles(path, store));
  return std::string("null");
}

}  // namespace k7::app
