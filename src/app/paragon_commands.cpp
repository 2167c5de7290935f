#include "app/paragon_commands.h"

#include "paragon/build_list.h"
#include "paragon/builds.h"
#include "paragon/catalog.h"
#include "paragon/projection.h"

namespace k7::app {

Result<std::string> list_paragon_builds_command(const json::CommandArgs& args, CommandContext&) {
  auto path = K7_TRY(args.get<std::string>("buildsPath"));
  auto builds = K7_TRY(paragon::load_builds(path));
  return json::to_compact(paragon::build_list(std::move(builds)));
}

Result<std::string> load_paragon_positions_command(const json::CommandArgs& args, CommandContext&) {
  auto path = K7_TRY(args.get<std::string>("path"));
  auto catalog = K7_TRY(paragon::load_paragon_catalog(path));
  return json::to_compact(paragon::summarize_catalog(catalog));
}

Result<std::string> project_paragon_build_command(const json::CommandArgs& args, CommandContext&) {
  auto catalog_path = K7_TRY(args.get<std::string>("catalogPath"));
  auto builds_path = K7_TRY(args.get<std::string>("buildsPath"));
  auto build_id = K7_TRY(args.get<std::string>("buildId"));
  auto frame_width = K7_TRY(args.get<std::uint32_t>("frameWidth"));
  auto frame_height = K7_TRY(args.get<std::uint32_t>("frameHeight"));
  auto catalog = K7_TRY(paragon::load_paragon_catalog(catalog_path));
  auto builds = K7_TRY(paragon::load_builds(builds_path));
  for (const paragon::WarlockBuild& build : builds) {
    if (build.id == build_id) {
      return paragon::reply_projection_report(paragon::project_build(build, catalog, frame_width, frame_height));
    }
  }
  return fail("build {} not found", build_id);
}

Result<std::string> project_first_paragon_build_command(const json::CommandArgs& args, CommandContext&) {
  auto catalog_path = K7_TRY(args.get<std::string>("catalogPath"));
  auto builds_path = K7_TRY(args.get<std::string>("buildsPath"));
  auto frame_width = K7_TRY(args.get<std::uint32_t>("frameWidth"));
  auto frame_height = K7_TRY(args.get<std::uint32_t>("frameHeight"));
  auto catalog = K7_TRY(paragon::load_paragon_catalog(catalog_path));
  auto builds = K7_TRY(paragon::load_builds(builds_path));
  const paragon::WarlockBuild* build = paragon::first_build_with_paragon_boards(builds);
  if (!build) return fail_text("no build with paragon boards found");
  return paragon::reply_projection_report(paragon::project_build(*build, catalog, frame_width, frame_height));
}

}  // namespace k7::app
