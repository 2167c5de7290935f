#pragma once
// The command layer: one call from the front end, decoded and answered exactly once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "json/args.h"
#include "platform/services.h"
#include "util/result.h"

namespace k7::app {

// What a command body may use besides its explicit arguments.
struct CommandContext {
  AppState& state;
  platform::Services& platform;
  platform::OverlayWindow* window = nullptr;  // the calling window; null when headless (k7-cmd)
};

// The reply of a handled command: `ok` with a compact JSON value, or failure with one line of text.
struct CommandReply {
  bool ok = false;
  std::string body;
};

// A command body: decodes its arguments through `args` in table order, returns a compact JSON value or failure text.
using CommandBody = Result<std::string> (*)(const json::CommandArgs& args, CommandContext& ctx);

struct CommandEntry {
  std::string_view name;
  CommandBody body;
};

// Runs the named command to completion. An unknown name (compared byte for byte) gives no reply (nullopt);
// the shell then rejects the call with `command_not_found_text(name)`.
std::optional<CommandReply> dispatch_command(std::string_view name, std::string_view args_json, CommandContext& ctx);

std::string command_not_found_text(std::string_view name);

}  // namespace k7::app
