#pragma once
// The commands of the Paragon data: build list, catalog summary and build projection.
#include <string>

#include "app/command.h"

namespace k7::app {

Result<std::string> list_paragon_builds_command(const json::CommandArgs& args, CommandContext& ctx);
Result<std::string> load_paragon_positions_command(const json::CommandArgs& args, CommandContext& ctx);
Result<std::string> project_paragon_build_command(const json::CommandArgs& args, CommandContext& ctx);
Result<std::string> project_first_paragon_build_command(const json::CommandArgs& args, CommandContext& ctx);

}  // namespace k7::app
