#pragma once
// The commands that need nothing but the shell: data paths, cursor position, quit.
#include <filesystem>
#include <string>

#include "app/command.h"

namespace k7::app {

// The data roots under `base`: <base>/data/k7-chrome and <base>/data/game-data.
std::string data_paths_reply(const std::filesystem::path& base);

Result<std::string> get_data_paths_command(const json::CommandArgs& args, CommandContext& ctx);
Result<std::string> cursor_position_command(const json::CommandArgs& args, CommandContext& ctx);
Result<std::string> quit_app_command(const json::CommandArgs& args, CommandContext& ctx);

}  // namespace k7::app
