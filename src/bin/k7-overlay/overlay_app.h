#pragma once
// The overlay program: start-up, the setup hook, the force-quit hot key and the heaps' give-back while the game
// window stands still.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "platform/app_control.h"
#include "platform/gtk/embedded_assets.h"
#include "platform/gtk/gtk_shell.h"

namespace k7::overlay {

inline constexpr std::string_view kProductName = "V7 Izova Rozezed";
inline constexpr std::string_view kForceQuitHotKey = "Ctrl+Alt+Shift+K";

// What may differ between the overlay and a test host that runs it on pages of its own.
struct Options {
  platform::gtk::EmbeddedAssets assets;
  std::string start_path = "/index.html";
  bool print_console = false;
  // Answers a call before the command table does; nullopt hands it on (test hosts only).
  std::function<std::optional<platform::gtk::ShellReply>(std::string_view name, std::string_view args_json,
                                                         platform::OverlayWindow* window)>
      extra_commands;
};

// The threads the overlay's polls run on (oneTBB's limit): two, one on a machine with a single hardware
// thread (0 = unknown counts as more). A poll's detection and its tracking run side by side, and their
// parallel loops are short: further workers found little to take and spun between the loops, about a third
// more CPU at rest on an eight-thread machine, taken from the game beside the overlay.
std::size_t poll_threads(unsigned hardware_threads);

// Blocks of 8 MiB and more (the game's frames) are mapped for themselves and given back to the system when
// freed. glibc otherwise raises that threshold to the size of the first such block freed, after which every
// freed frame stays resident in its heaps. The free space its heaps keep before they give memory back is set
// to twice that, as glibc's own rule would: fixing the threshold also fixes that at 128 KiB, and every poll's
// buffers of a few MiB would go back to the system at its end and be faulted in again by the next. Called by
// `run`.
void map_large_blocks();

// While the game window is still (`capture::window_is_still`, which says why its memory can go back), the
// heaps give their free pages back to the system, once for each newest frame.
using Clock = std::chrono::steady_clock;
// Whether the free pages are due to go back: a newest frame of a still window that the last give-back was not
// for.
bool give_back_due(std::optional<Clock::time_point> newest, std::optional<Clock::time_point> given_back_for,
                   Clock::time_point now);
// Gives the heaps' free pages back to the system.
void give_back_free_heap();
// The thread that watches the live capture and gives the free pages back when due; never returns.
[[noreturn]] void run_still_window_loop(app::AppState& state);

// Builds the application and runs its event loop; never returns. Start-up failures end the process with
// exit code 101 and one line on standard error.
[[noreturn]] void run(Options options);

// The setup hook: starts the force-quit hot key thread, then settles the learned-anchors folder.
void setup_app(app::AppState& state, platform::AppControl& app);

// The force-quit hot key thread: Ctrl+Alt+Shift+K ends the process at once with exit code 0. When the
// combination cannot be registered (another program holds it) the thread ends quietly.
void run_force_quit_hotkey_loop();

}  // namespace k7::overlay
