/*
 * Finds a command in the command table by name, runs its body, and turns the body's Result into an
 * ok or failure reply.
 */
#include <fmt/format.h>

#include "app/command.h"
#include "app/command_table.h"

namespace k7::app {

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::optional<CommandReply> dispatch_command(std::string_view name, std::string_view args_json, CommandContext& ctx) {
  for (const CommandEntry& entry : command_table()) {
    // string_view equality compares the names byte for byte.
    if (entry.name != name) continue;
    // Arguments are wrapped only for the matching entry, together with the command name.
    json::CommandArgs args(name, args_json);
    Result<std::string> reply = entry.body(args, ctx);
    if (reply) return CommandReply{true, std::move(*reply)};
    return CommandReply{false, std::move(reply.error())};
  }
  return std::nullopt;
}

}  // namespace k7::app
