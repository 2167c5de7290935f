#pragma once
// The web-view application shell on GTK 3 + WebKitGTK: one window whose web view shows the embedded front
// end, the bridge object `window.__K7_SHELL__` that the page talks through, and the shell's services
// (window operations, global shortcuts, link opener) that the page may call by "<service>|<op>" names.
// When the page's web process ends, the page is loaded again.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_control.h"
#include "platform/gtk/embedded_assets.h"
#include "platform/overlay_window.h"
#include "util/result.h"

namespace k7::platform::gtk {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 800;  // logical pixels
  int height = 600;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;  // also kept off pagers
  bool focus = true;          // take the focus when shown
  bool visible = true;
};

// The compiled-in context: the window, the files it shows and the identity.
struct ShellContext {
  WindowConfig window;
  EmbeddedAssets assets;
  std::string start_path = "/index.html";
  std::string identifier;      // names the per-user application folder
  bool print_console = false;  // print the page's console messages (WebKit writes them to standard error)
};

// The reply to one call: a compact JSON value when `ok`, else the failure text.
struct ShellReply {
  bool ok = false;
  std::string body;
};

class Shell;

// A page whose web process ended is loaded again at once, but never sooner than this after its last load.
inline constexpr std::chrono::milliseconds kPageReloadInterval{5000};
// How long after `now` the page is loaded again when its web process ended.
std::chrono::milliseconds page_reload_delay(std::chrono::steady_clock::time_point last_load,
                                            std::chrono::steady_clock::time_point now);

// Program commands: every call whose name is not a "<service>|<op>" shell operation.
using CommandHandler = std::function<ShellReply(Shell& shell, std::string_view name,
                                                std::string_view args_json, OverlayWindow* window)>;
using SetupHook = std::function<void(Shell& shell)>;

class ShellBuilder {
 public:
  // The link opener: web, mail and telephone links of the page go to the desktop's default handler.
  void add_link_opener() { link_opener_ = true; }
  // Global shortcuts for the page (X11 key grabs on a connection of their own).
  void add_global_shortcuts() { global_shortcuts_ = true; }
  // Hands a value to the shell, which keeps it for the life of the process.
  template <class T>
  T& manage(std::unique_ptr<T> value) {
    T& ref = *value;
    managed_.push_back(std::shared_ptr<void>(std::move(value)));
    return ref;
  }
  // Runs once, when the event loop is ready and the window exists, before any call is handled.
  void on_setup(SetupHook hook) { setup_ = std::move(hook); }
  void on_command(CommandHandler handler) { handler_ = std::move(handler); }

  // Starts GTK and the shell's services. Failure: the reason, for the start-up message.
  Result<std::unique_ptr<Shell>> build(ShellContext context);

 private:
  bool link_opener_ = false;
  bool global_shortcuts_ = false;
  std::vector<std::shared_ptr<void>> managed_;
  SetupHook setup_;
  CommandHandler handler_;
};

class Shell final : public AppControl {
 public:
  struct Impl;
  explicit Shell(std::unique_ptr<Impl> impl);
  ~Shell() override;

  // Runs the event loop: creates the window, runs the setup hook, then handles events and calls until the
  // loop ends, and ends the process with the loop's exit code. Failing to create the window ends the
  // process with code 101 and a message.
  [[noreturn]] void run();

  // The overlay window, once created.
  OverlayWindow* window();

  bool request_exit(int code) override;
  [[noreturn]] void exit_now(int code) override;
  Result<std::filesystem::path> app_data_dir() override;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace k7::platform::gtk
