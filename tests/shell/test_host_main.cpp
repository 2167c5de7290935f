// The overlay program on the test pages of tests/shell/pages: the page's console on standard error, the
// start page from the command line, and one extra command that places and measures the overlay window.
#include <string>

#include "bin/k7-overlay/overlay_app.h"
#include "json/args.h"
#include "json/json.h"

k7::platform::gtk::EmbeddedAssets k7_shell_test_pages();

namespace {

using k7::platform::gtk::ShellReply;

// test_place_overlay {x, y, width, height}: place_topmost, then the handle and the client insets.
ShellReply place_overlay(std::string_view name, std::string_view args_json,
                         k7::platform::OverlayWindow* window) {
  const k7::json::CommandArgs args(name, args_json);
  auto x = args.get<std::int32_t>("x");
  auto y = args.get<std::int32_t>("y");
  auto width = args.get<std::uint32_t>("width");
  auto height = args.get<std::uint32_t>("height");
  if (!x || !y || !width || !height || !window) return {false, "bad call"};
  if (auto placed = window->place_topmost({*x, *y, *width, *height}); !placed) return {false, placed.error()};
  auto handle = window->native_handle();
  auto insets = window->client_insets();
  if (!handle || !insets) return {false, handle ? insets.error() : handle.error()};
  k7::json::Writer w;
  w.begin_object();
  w.key("handle");
  w.uinteger(*handle);
  w.key("insets");
  w.begin_array();
  for (std::int32_t v :
       {insets->left_inset, insets->top_inset, insets->client_width, insets->client_height}) {
    w.integer(v);
  }
  w.end_array();
  w.end_object();
  return {true, w.take()};
}

}  // namespace

int main(int argc, char** argv) {
  k7::overlay::Options options{.assets = k7_shell_test_pages(),
                               .start_path = argc > 1 ? argv[1] : "/bridge.html",
                               .print_console = true,
                               .extra_commands = {}};
  options.extra_commands = [](std::string_view name, std::string_view args,
                              k7::platform::OverlayWindow* window) -> std::optional<ShellReply> {
    if (name != "test_place_overlay") return std::nullopt;
    return place_overlay(name, args, window);
  };
  k7::overlay::run(std::move(options));
}
