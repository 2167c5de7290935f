/*
 * Answers three shell-level commands: the two data roots as a JSON object, the cursor position as
 * compact JSON, and a quit request.
 */
#include "app/basic_commands.h"

#include "json/json.h"
#include "util/text.h"

namespace k7::app {

std::string data_paths_reply(const std::filesystem::path& base) {
  std::filesystem::path data = base / "data";
  json::Writer w;
  w.begin_object();
  w.key("chromeRoot");
  // The conversion is lossy, so a path that is not valid UTF-8 still becomes a JSON string instead
  // of failing.
  w.string(text::utf8_lossy((data / "k7-chrome").string()));
  w.key("gameDataRoot");
  w.string(text::utf8_lossy((data / "game-data").string()));
  w.end_object();
  return w.take();
}

Result<std::string> get_data_paths_command(const json::CommandArgs&, CommandContext&) {
  return data_paths_reply(K7_DATA_BASE_DIR);
}

Result<std::string> cursor_position_command(const json::CommandArgs&, CommandContext& ctx) {
  auto pos = K7_TRY(ctx.platform.cursor.position());
  return json::to_compact(pos);
}

Result<std::string> quit_app_command(const json::CommandArgs&, CommandContext& ctx) {
  // When the orderly exit request does not go through, the process exits at once; the reply is
  // JSON null.
  if (!ctx.platform.app.request_exit(0)) ctx.platform.app.exit_now(0);
  return std::string("null");
}

}  // namespace k7::app
