/*
 * Starts the overlay program and runs it to the end. `run` sets the allocator and oneTBB limits
 * and creates the shared `AppState`, owned by the builder. It starts a detached thread that gives
 * free heap pages back while the capture is still. It registers the setup hook and the command
 * handler, opens the X desktop, builds the window context on a large-stack thread, then builds and
 * runs the shell. The still-window thread and both callbacks use that `AppState` by reference. Any
 * start-up failure goes through `fail_start`.
 */
#include "bin/k7-overlay/overlay_app.h"

#include "app/learned_anchors_setup.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <malloc.h>
#include <tbb/global_control.h>

#include "app/command.h"
#include "platform/gtk/gtk_cursor.h"
#include "platform/hotkeys.h"
#include "platform/services.h"
#include "platform/x11/x11_platform.h"

namespace k7::overlay {
namespace {

namespace gtk = platform::gtk;

// `std::_Exit` runs no atexit handlers or static destructors and does not flush streams, so the
// message is flushed first.
[[noreturn]] void fail_start(std::string_view what, std::string_view why) {
  fmt::print(stderr, "k7-overlay: {}: {}\n", what, why);
  std::fflush(stderr);
  std::_Exit(101);
}

Result<gtk::ShellContext> build_context(const Options& options) {
  gtk::ShellContext context;
  context.window = gtk::WindowConfig{
      .label = "main",
      .title = std::string(kProductName),
      .width = 1180,
      .height = 820,
      .transparent = true,
      .decorations = false,
      .always_on_top = true,
      .skip_taskbar = true,
      .focus = false,
      .visible = true,
  };
  context.assets = options.assets;
  context.start_path = options.start_path;
  context.identifier = K7_APP_IDENTIFIER;
  context.print_console = options.print_console;
  // Drops any query or fragment before the asset lookup, e.g. "/index.html?x=1#a" gives
  // "/index.html". With neither present, `find_first_of` gives npos and `substr` keeps the whole
  // path.
  const std::string page = context.start_path.substr(0, context.start_path.find_first_of("?#"));
  if (!gtk::find_asset(context.assets, page)) return fail("the embedded front end has no {}", page);
  return context;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
Result<gtk::ShellContext> build_context_on_large_stack(const Options& options) {
  // Carries the input and the result across the thread boundary. `context` stays empty until the
  // thread has written it.
  struct Job {
    const Options* options;
    std::optional<Result<gtk::ShellContext>> context;
  } job{&options, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8 << 20 is 8,388,608 bytes.
  pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        j->context = build_context(*j->options);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // `pthread_create` returns the error number itself rather than setting errno. The thread never
  // ran, so `job.context` is still empty and is not read.
  if (rc != 0) return fail("start the context thread: {}", std::strerror(rc));
  // `job` lives on this stack, so the join must come before the read: it waits until the thread
  // has finished writing `context`.
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

// For example, 1 hardware thread gives 1, and both 8 and 0 (unknown) give 2.
std::size_t poll_threads(unsigned hardware_threads) {
  return hardware_threads == 1 ? 1 : 2;
}

void map_large_blocks() {
  // 8 << 20 bytes, i.e. 8 MiB.
  constexpr int kMapped = 8 << 20;
  mallopt(M_MMAP_THRESHOLD, kMapped);
  // This sets the trim threshold to 16 MiB of free space at the heap top.
  mallopt(M_TRIM_THRESHOLD, 2 * kMapped);
}

bool give_back_due(std::optional<Clock::time_point> newest, std::optional<Clock::time_point> given_back_for,
                   Clock::time_point now) {
  // `newest != given_back_for` compares the optionals, so an empty `given_back_for` differs from
  // any frame time. A still window whose newest frame does not change is therefore trimmed only
  // once.
  return newest && newest != given_back_for && capture::window_is_still(*newest, now);
}

// A pad of 0 asks glibc to keep no extra free space at the top of the heap.
void give_back_free_heap() { malloc_trim(0); }

void run_still_window_loop(app::AppState& state) {
  // Starts empty, so the first still frame seen triggers a give-back.
  std::optional<Clock::time_point> given_back_for;
  for (;;) {
    // Sleeping the still-window delay each round means the frame time is checked at most once per
    // that period.
    std::this_thread::sleep_for(capture::kStillWindowAfter);
    const std::optional<Clock::time_point> newest = capture::newest_live_frame_time(state.live_capture);
    if (give_back_due(newest, given_back_for, Clock::now())) {
      give_back_free_heap();
      // Remembers the frame just handled, so later rounds skip it until a newer frame arrives.
      given_back_for = newest;
    }
  }
}

void run(Options options) {
  map_large_blocks();
  // `static` keeps the limit alive for the rest of the process, since a `global_control` only
  // limits oneTBB while it exists.
  static tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                   poll_threads(std::thread::hardware_concurrency()));
  gtk::ShellBuilder builder;
  builder.add_link_opener();
  builder.add_global_shortcuts();
  // The builder takes ownership and hands back a reference, which the still-window thread and both
  // callbacks capture.
  app::AppState& state = builder.manage(std::make_unique<app::AppState>());
  try {
    // The `std::thread` constructor throws `std::system_error` when no thread can be started. That
    // is caught here, so the overlay still runs.
    std::thread(run_still_window_loop, std::ref(state)).detach();
  } catch (const std::system_error&) {
    // without it the heaps only keep their free pages resident
  }
  builder.on_setup([&state](gtk::Shell& shell) { setup_app(state, shell); });
  platform::Cursor& cursor = builder.manage(std::make_unique<gtk::GtkCursor>());
  Result<std::unique_ptr<platform::x11::Desktop>> opened = platform::x11::Desktop::open();
  if (!opened) fail_start("connect to the X server for the window capture", opened.error());
  platform::x11::Desktop& desktop = builder.manage(std::move(*opened));
  // Moving `extra_commands` out of `options` is harmless, because `build_context` reads only
  // `assets`, `start_path` and `print_console`.
  builder.on_command([&state, &cursor, &desktop, extra = std::move(options.extra_commands)](
                         gtk::Shell& shell, std::string_view name, std::string_view args,
                         platform::OverlayWindow* window) -> gtk::ShellReply {
    // An empty `std::function` means there is no test hook, and the call goes straight to the
    // command table.
    if (extra) {
      if (auto reply = extra(name, args, window)) return std::move(*reply);
    }
    // The services are rebuilt on each call from references to the cursor, the shell and the
    // desktop's parts.
    platform::Services services{cursor, shell, desktop.windows, desktop.capture, desktop.grabber};
    app::CommandContext context{state, services, window};
    std::optional<app::CommandReply> reply = app::dispatch_command(name, args, context);
    // An unknown command name gives a failed reply carrying the not-found text.
    if (!reply) return {false, app::command_not_found_text(name)};
    return {reply->ok, std::move(reply->body)};
  });
  // Runs only after every callback has been registered, so the built shell has them all.
  Result<gtk::ShellContext> context = build_context_on_large_stack(options);
  if (!context) fail_start("build the application context", context.error());
  Result<std::unique_ptr<gtk::Shell>> shell = builder.build(std::move(*context));
  if (!shell) fail_start("build the application", shell.error());
  (*shell)->run();
}

// Unlike the still-window thread, failing to start the hot key thread ends the process with exit
// code 101.
void setup_app(app::AppState& state, platform::AppControl& app) {
  try {
    std::thread(run_force_quit_hotkey_loop).detach();
  } catch (const std::system_error& e) {
    fail_start("start the force-quit hot key thread", e.what());
  }
  app::store_learned_anchors_dir(state, app);
}

// `std::_Exit` ends the process at once, without unwinding the main thread's event loop.
void run_force_quit_hotkey_loop() {
  if (platform::wait_for_hot_key(kForceQuitHotKey)) std::_Exit(0);
}

}  // namespace k7::overlay
