// k7-cmd: runs overlay commands headless.
//   k7-cmd NAME [ARGS_JSON]  one command; prints the reply (a JSON value, or the failure text as a
//                            JSON string); exit 0 on success, 1 on a failure reply, 2 on a usage error.
//   k7-cmd -                 JSON lines {"cmd": NAME, "args": {...}} on standard input, one answer line
//                            each, {"ok": VALUE} or {"err": TEXT}, sharing one AppState for the session.
// There is no calling window: detection replies carry an all-zero `overlay`, and snap_overlay_to_k7 fails
// with "get overlay window handle: ...". Without a reachable X server, a command that needs the desktop
// replies "no X display is reachable (DISPLAY=...)". The learned-anchors folder is set up as the overlay
// does, so a calibration writes its tracker reference files there.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/command.h"
#include "headless_platform.h"
#include "json/json.h"

namespace {

using k7::app::CommandContext;
using k7::app::CommandReply;

// A command that failed after asking an unreachable desktop for something is answered with why it is
// unreachable.
CommandReply run(std::string_view name, std::string_view args, CommandContext& ctx,
                 k7::tools::HeadlessPlatform& platform) {
  platform.take_unreachable_use();
  auto reply = k7::app::dispatch_command(name, args, ctx);
  if (!reply) return CommandReply{false, k7::app::command_not_found_text(name)};
  if (auto why = platform.take_unreachable_use(); why && !reply->ok)
    return CommandReply{false, std::move(*why)};
  return std::move(*reply);
}

int usage() {
  std::fputs("usage: k7-cmd NAME [ARGS_JSON]\n       k7-cmd -   (JSON lines {\"cmd\": NAME, \"args\": {...}})\n",
             stderr);
  return 2;
}

int run_session(k7::tools::HeadlessPlatform& platform, CommandContext& ctx) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    k7::json::CommandArgs request("k7-cmd", line);
    auto name = request.get<std::string>("cmd");
    using Args = k7::Result<std::optional<std::string_view>>;
    const Args args = name ? request.raw("args") : Args(std::unexpected(name.error()));
    k7::json::Writer w;
    w.begin_object();
    if (!args) {
      w.key("err");
      w.string(args.error());
    } else {
      CommandReply reply = run(*name, args->value_or("{}"), ctx, platform);
      w.key(reply.ok ? "ok" : "err");
      if (reply.ok) {
        w.raw(reply.body);
      } else {
        w.string(reply.body);
      }
    }
    w.end_object();
    std::cout << w.take() << std::endl;
    if (platform.exit_requested()) return *platform.exit_requested();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  std::string name = argv[1];
  std::string args = argc == 3 ? argv[2] : "{}";
  if (name != "-" && !k7::json::validate(args)) {
    std::fprintf(stderr, "k7-cmd: ARGS_JSON is not valid JSON: %s\n", k7::json::validate(args).error().c_str());
    return 2;
  }
  k7::tools::HeadlessPlatform platform;
  k7::app::AppState state;
  platform.set_up(state);
  CommandContext ctx{state, platform.services(), nullptr};
  if (name == "-") return argc == 2 ? run_session(platform, ctx) : usage();
  CommandReply reply = run(name, args, ctx, platform);
  if (reply.ok) {
    std::cout << reply.body << std::endl;
  } else {
    k7::json::Writer w;
    w.string(reply.body);
    std::cout << w.take() << std::endl;
  }
  return reply.ok ? 0 : 1;
}
