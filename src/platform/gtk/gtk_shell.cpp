#include "platform/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "json/json.h"
#include "platform/gtk/bridge_scripts.h"
#include "platform/gtk/gtk_overlay_window.h"
#include "platform/gtk/shell_operations.h"
#include "platform/posix/app_paths.h"
#include "platform/x11_hotkeys/x11_hotkeys.h"

namespace k7::platform::gtk {
namespace {

constexpr std::string_view kScheme = "k7";
constexpr std::string_view kOrigin = "k7://localhost";

bool is_own_origin(std::string_view uri) {
  return uri == kOrigin ||
         (uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/');
}

void add_script(WebKitUserContentManager* manager, std::string_view source) {
  const std::string text(source);
  WebKitUserScript* script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The web context of the page, made once, with a memory budget for its web process. That process keeps what
// glibc's heaps have freed (the software painting's buffers come and go): over a session its memory grew by
// about 15 MB a minute while the heaps' used part stayed flat (191 MB, then 168 MB, with 53 MB, then 118 MB
// free in them), and a malloc_trim gave 140 MB back at once. By default WebKit's memory-pressure handler
// measures the page against the machine's whole memory and never acts. With this budget it checks the page's
// own memory every 30 s: above 40 % it drops its caches and trims the heaps, above 60 % it also collects
// garbage, and a page it cannot bring below 150 % is ended (the shell then loads it again).
WebKitWebContext* page_web_context() {
  static WebKitWebContext* const context = [] {
    constexpr guint kBudgetMb = 1000;  // the page works in 350-420 MB of its own at 2560 × 2160
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, kBudgetMb);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.4);
    webkit_memory_pressure_settings_set_strict_threshold(settings, 0.6);
    webkit_memory_pressure_settings_set_kill_threshold(settings, 1.5);
    auto* made = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
    webkit_memory_pressure_settings_free(settings);
    return made;
  }();
  return context;
}

// The page's id of a call: a whole number the bridge counted from 1.
std::optional<std::int64_t> call_id(JSCValue* id) {
  if (!jsc_value_is_number(id)) return std::nullopt;
  const double v = jsc_value_to_double(id);
  if (!(v >= 1 && v <= 9007199254740991.0) || std::floor(v) != v) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::string property_string(JSCValue* object, const char* name, bool* ok) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    gchar* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  } else {
    *ok = false;
  }
  g_object_unref(v);
  return out;
}

// WebKit's reason, as the page is told it.
std::string_view termination_reason_name(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded-memory-limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated-by-api";
  }
  return "unknown";
}

}  // namespace

std::chrono::milliseconds page_reload_delay(std::chrono::steady_clock::time_point last_load,
                                            std::chrono::steady_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_load);
  return since >= kPageReloadInterval ? std::chrono::milliseconds(0) : kPageReloadInterval - since;
}

struct Shell::Impl {
  ShellContext context;
  bool link_opener = false;
  std::vector<std::shared_ptr<void>> managed;
  SetupHook setup;
  CommandHandler handler;

  Shell* owner = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // the view's scripts and message channel
  std::chrono::steady_clock::time_point loaded_at;  // the page's last load
  guint reload_source = 0;                          // a load of the page is due
  std::string restart_json;  // why the page was loaded again, for the bridge; empty at the first load
  std::unique_ptr<GtkOverlayWindow> overlay;
  std::unique_ptr<x11::X11GlobalShortcuts> shortcuts;
  bool loop_running = false;
  int exit_code = 0;

  Status create_window();
  void load_page();
  void web_process_ended(WebKitWebProcessTerminationReason reason);
  void handle_message(JSCValue* message);
  ShellReply handle_call(const std::string& name, const std::string& args);
  void evaluate(const std::string& script);
  void send_shortcut(const std::string& accelerator, ShortcutState state);
  void serve(WebKitURISchemeRequest* request);
};

Status Shell::Impl::create_window() {
  const WindowConfig& config = context.window;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_widget_set_name(window, config.label.c_str());
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, config.width, config.height);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, config.skip_taskbar);
  gtk_window_set_focus_on_map(w, config.focus);
  if (config.transparent) make_transparent(window);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](Impl* self) {
                             self->view = nullptr;
                             self->owner->request_exit(0);  // the only window is gone
                           }),
                           this);

  content = webkit_user_content_manager_new();  // kept for the life of the process
  const std::string channel(kBridgeChannel);
  g_signal_connect_swapped(content, ("script-message-received::" + channel).c_str(),
                           G_CALLBACK(+[](Impl* self, WebKitJavascriptResult* result) {
                             self->handle_message(webkit_javascript_result_get_js_value(result));
                           }),
                           this);
  if (!webkit_user_content_manager_register_script_message_handler(content, channel.c_str())) {
    return fail("cannot register the script message channel {}", channel);
  }

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", page_web_context(),
                                      "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, context.print_console);
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri =
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (uri && is_own_origin(uri)) return FALSE;
                     webkit_policy_decision_ignore(decision);  // nothing leaves the embedded front end
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect_swapped(view, "web-process-terminated",
                           G_CALLBACK(+[](Impl* self, WebKitWebProcessTerminationReason reason) {
                             self->web_process_ended(reason);
                           }),
                           this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  overlay = std::make_unique<GtkOverlayWindow>(w, config.always_on_top);

  load_page();
  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) gtk_widget_show(window);
  return {};
}

// The start page, with the bridge telling it why it was loaded again (if it was).
void Shell::Impl::load_page() {
  webkit_user_content_manager_remove_all_scripts(content);
  add_script(content, bridge_script(restart_json));
  if (link_opener) add_script(content, kLinkOpenerScript);
  const std::string uri = std::string(kOrigin) + context.start_path;
  loaded_at = std::chrono::steady_clock::now();
  webkit_web_view_load_uri(view, uri.c_str());
}

// The page's web process ended (crashed, killed, out of memory): the window shows nothing and nothing polls.
// The page is loaded again as at start, at most once every `kPageReloadInterval`; the program's own state
// stays as it is. While the program quits, the view goes with the window and nothing is loaded.
void Shell::Impl::web_process_ended(WebKitWebProcessTerminationReason reason) {
  if (!loop_running || !view) return;
  const std::string_view why = termination_reason_name(reason);
  restart_json = fmt::format(R"({{"reason":"{}"}})", why);
  fmt::print(stderr, "k7-overlay: the web process ended ({}); the page loads again\n", why);
  std::fflush(stderr);
  if (reload_source != 0) return;  // a load is due already
  const auto delay = page_reload_delay(loaded_at, std::chrono::steady_clock::now());
  reload_source = g_timeout_add(
      static_cast<guint>(delay.count()),
      +[](gpointer p) -> gboolean {
        auto* self = static_cast<Impl*>(p);
        self->reload_source = 0;
        if (self->loop_running && self->view) self->load_page();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Shell::Impl::handle_message(JSCValue* message) {
  if (!jsc_value_is_object(message)) return;
  JSCValue* id_value = jsc_value_object_get_property(message, "id");
  const auto id = call_id(id_value);
  g_object_unref(id_value);
  bool ok = true;
  const std::string name = property_string(message, "name", &ok);
  const std::string args = property_string(message, "args", &ok);
  if (!id) return;  // nothing to answer to
  const ShellReply reply = ok ? handle_call(name, args) : ShellReply{false, "malformed call"};
  std::string script =
      fmt::format("window.__K7_SHELL_NATIVE__.reply({},{},", *id, reply.ok ? "true" : "false");
  json::append_quoted(script, reply.body);
  script += ')';
  evaluate(script);
  if (shortcuts && is_shell_operation(name)) shortcuts->dispatch_pending();  // events read while it ran
}

ShellReply Shell::Impl::handle_call(const std::string& name, const std::string& args) {
  try {
    if (is_shell_operation(name)) {
      ShellServices services{*overlay, shortcuts.get(), link_opener};
      return run_shell_operation(services, name, args);
    }
    if (handler) return handler(*owner, name, args, overlay.get());
    return {false, fmt::format("Command {} not found", name)};
  } catch (const std::exception& e) {
    return {false, fmt::format("command {} failed: {}", name, e.what())};
  }
}

void Shell::Impl::evaluate(const std::string& script) {
  if (!view) return;
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void Shell::Impl::send_shortcut(const std::string& accelerator, ShortcutState state) {
  json::Writer w;
  w.begin_object();
  w.key("accelerator");
  w.string(accelerator);
  w.key("state");
  w.string(shortcut_state_name(state));
  w.end_object();
  evaluate("window.__K7_SHELL_NATIVE__.shortcut(" + w.take() + ")");
}

void Shell::Impl::serve(WebKitURISchemeRequest* request) {
  const char* requested = webkit_uri_scheme_request_get_path(request);
  std::string_view path = requested ? requested : "";
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedAsset* asset = find_asset(context.assets, path);
  Result<std::string> bytes = asset ? decode_asset(*asset) : fail("{} not found", path);
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, asset ? G_IO_ERROR_FAILED : G_IO_ERROR_NOT_FOUND,
                                        bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  const std::string type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

namespace {

// Without a GPU, Mesa's software rasteriser (llvmpipe) draws the web view's frames, in the web process and
// again in this one, where GTK shows them on the main thread. By default it splits every draw over as many
// threads as the machine has processors (whatever the process's CPU affinity) and has the drawing thread wait
// for all of them at a barrier: a frame of the overlay is a few full-window blits, so the threads mostly wake
// and wait, and on a busy machine (or one pinned to two cores) the barrier waits for threads that are not
// running. The frames then come seconds behind the polls, and the main thread, which also answers the
// commands, waits with them. Drawn on the calling thread alone, a frame costs about the same and never waits.
// Mesa reads this when its first context is made; the web process inherits it; a GPU driver ignores it, and a
// setting of the user's own is kept.
void draw_software_frames_on_one_thread() {
  setenv("LP_NUM_THREADS", "0", /*overwrite=*/0);
}

}  // namespace

Result<std::unique_ptr<Shell>> ShellBuilder::build(ShellContext context) {
  draw_software_frames_on_one_thread();
  // Key grabs, input shapes and window placement are X11 operations (XWayland serves them under Wayland).
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail("cannot open the X display {}", display ? display : "(DISPLAY is not set)");
  }
  auto impl = std::make_unique<Shell::Impl>();
  impl->context = std::move(context);
  impl->link_opener = link_opener_;
  impl->managed = std::move(managed_);
  impl->setup = std::move(setup_);
  impl->handler = std::move(handler_);
  Shell::Impl* self = impl.get();

  if (global_shortcuts_) {
    auto shortcuts =
        x11::X11GlobalShortcuts::open(gdk_display_get_name(gdk_display_get_default()),
                                      [self](const std::string& accelerator, ShortcutState state) {
                                        self->send_shortcut(accelerator, state);
                                      });
    if (!shortcuts) return fail("global shortcuts: {}", shortcuts.error());
    impl->shortcuts = std::move(*shortcuts);
    g_unix_fd_add(
        impl->shortcuts->connection_fd(), G_IO_IN,
        +[](gint, GIOCondition, gpointer p) -> gboolean {
          static_cast<Shell::Impl*>(p)->shortcuts->dispatch_pending();
          return G_SOURCE_CONTINUE;
        },
        self);
  }

  WebKitWebContext* web = page_web_context();
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(
      web, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer p) { static_cast<Shell::Impl*>(p)->serve(request); },
      self, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  auto shell = std::make_unique<Shell>(std::move(impl));
  return shell;
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->owner = this;
}
Shell::~Shell() = default;

void Shell::run() {
  impl_->loop_running = true;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer p) -> gboolean {
        Shell::Impl* self = static_cast<Shell::Impl*>(p);
        if (Status created = self->create_window(); !created) {
          std::fprintf(stderr, "k7-overlay: create the window: %s\n", created.error().c_str());
          std::fflush(stderr);
          std::_Exit(101);
        }
        if (self->setup) self->setup(*self->owner);
        return G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  gtk_main();
  impl_->loop_running = false;
  exit_now(impl_->exit_code);
}

OverlayWindow* Shell::window() {
  return impl_->overlay.get();
}

bool Shell::request_exit(int code) {
  if (!impl_->loop_running) return false;
  impl_->loop_running = false;
  impl_->exit_code = code;
  gtk_main_quit();
  return true;
}

void Shell::exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

Result<std::filesystem::path> Shell::app_data_dir() {
  return posix::app_data_dir(impl_->context.identifier);
}

}  // namespace k7::platform::gtk
