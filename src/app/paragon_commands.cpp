/*
 * Serves the Paragon data commands: listing a builds file, summarising a catalog, and projecting
 * one build into a frame of a given size. Neither of the two projection commands uses the command
 * context. They share one body and differ only in how the build is chosen.
 */
#include "app/paragon_commands.h"

#include <algorithm>

#include "paragon/build_list.h"
#include "paragon/builds.h"
#include "paragon/catalog.h"
#include "paragon/projection.h"

namespace k7::app {

Result<std::string> list_paragon_builds_command(const json::CommandArgs& args, CommandContext&) {
  // The path is passed to the loader as the text received, without conversion.
  auto path = K7_TRY(args.get<std::string>("buildsPath"));
  auto builds = K7_TRY(paragon::load_builds(path));
  return json::to_compact(paragon::build_list(std::move(builds)));
}

Result<std::string> load_paragon_positions_command(const json::CommandArgs& args, CommandContext&) {
  auto path = K7_TRY(args.get<std::string>("path"));
  auto catalog = K7_TRY(paragon::load_paragon_catalog(path));
  return json::to_compact(paragon::summarize_catalog(catalog));
}

namespace {

// Both projection commands: the arguments in table order (`buildId` only when choosing by id), then the catalog,
// then the builds file, then the chosen build projected.
Result<std::string> project_chosen_build(const json::CommandArgs& args, bool by_id) {
  auto catalog_path = K7_TRY(args.get<std::string>("catalogPath"));
  auto builds_path = K7_TRY(args.get<std::string>("buildsPath"));
  // `buildId` is decoded only when choosing by id, between the two paths and the frame size.
  // Otherwise the id stays empty and is never compared.
  std::string build_id = by_id ? K7_TRY(args.get<std::string>("buildId")) : std::string();
  auto frame_width = K7_TRY(args.get<std::uint32_t>("frameWidth"));
  auto frame_height = K7_TRY(args.get<std::uint32_t>("frameHeight"));
  // The catalog is loaded before the builds, so a bad catalog is reported even when the builds
  // file is also bad.
  auto catalog = K7_TRY(paragon::load_paragon_catalog(catalog_path));
  auto builds = K7_TRY(paragon::load_builds(builds_path));
  const paragon::WarlockBuild* build = nullptr;
  if (by_id) {
    // Ids are compared exactly; with duplicate ids the first build in file order wins.
    auto found = std::find_if(builds.begin(), builds.end(), [&](const auto& b) { return b.id == build_id; });
    if (found == builds.end()) return fail("build {} not found", build_id);
    // The pointer is into `builds`, which outlives the projection below.
    build = &*found;
  } else {
    build = paragon::first_build_with_paragon_boards(builds);
    // Reached when the helper gives null, e.g. an empty builds file.
    if (!build) return fail_text("no build with paragon boards found");
  }
  // The frame size given in the arguments is what the build is projected into.
  return paragon::reply_projection_report(paragon::project_build(*build, catalog, frame_width, frame_height));
}

}  // namespace

Result<std::string> project_paragon_build_command(const json::CommandArgs& args, CommandContext&) {
  return project_chosen_build(args, true);
}

Result<std::string> project_first_paragon_build_command(const json::CommandArgs& args, CommandContext&) {
  return project_chosen_build(args, false);
}

}  // namespace k7::app
