/*
 * Runs the page's "<service>|<op>" commands against a fixed table of operations on the overlay
 * window, the X11 global shortcuts and the link opener. run_shell_operation looks the name up in
 * kOperations, skipping any entry whose service is absent from ShellServices. It then runs the
 * entry's body with the parsed arguments and wraps the body's JSON text, or its error text, in a
 * ShellReply. Each body replies with compact JSON: an object, a number, a string, a boolean or
 * null.
 */
#include "platform/gtk/shell_operations.h"

#include <gtk/gtk.h>

#include <cmath>
#include <string>

#include "json/args.h"
#include "json/json.h"
#include "platform/gtk/opener.h"

namespace k7::platform::gtk {
namespace {

using Args = json::CommandArgs;
using Body = Result<std::string> (*)(ShellServices&, const Args&);

// The member of ShellServices an operation needs; service_present decides from it whether the
// operation may run.
enum class Service { window, shortcuts, opener };

// {"<a>": x, "<b>": y}
std::string pair_json(std::string_view a, std::int32_t x, std::string_view b, std::int32_t y) {
  json::Writer w;
  w.begin_object();
  w.key(a);
  w.integer(x);
  w.key(b);
  w.integer(y);
  w.end_object();
  // The object built by the calls above, as JSON text.
  return w.take();
}

std::string point_json(PixelPoint p) {
  return pair_json("x", p.x, "y", p.y);
}
std::string size_json(PixelSize s) {
  return pair_json("width", s.width, "height", s.height);
}

// A JSON literal needs no Writer; the text is the whole reply.
std::string bool_json(bool b) {
  return b ? "true" : "false";
}

// Writes null for a missing monitor, for example when there is no primary monitor. Otherwise it
// multiplies the geometry by the scale factor to get physical pixels: a monitor at 0,0 measuring
// 1920x1080 at scale 2 is written with size 3840x2160.
void write_monitor(json::Writer& w, GdkMonitor* monitor) {
  if (!monitor) {
    w.null();
    return;
  }
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  w.begin_object();
  w.key("name");
  if (const char* model = gdk_monitor_get_model(monitor)) {
    w.string(model);
  } else {
    w.null();
  }
  w.key("position");
  // Only the position and size are scaled; "scaleFactor" below reports the factor itself.
  w.raw(point_json({r.x * scale, r.y * scale}));
  w.key("size");
  w.raw(size_json({r.width * scale, r.height * scale}));
  w.key("scaleFactor");
  w.number(static_cast<double>(scale));
  w.end_object();
}

GdkDisplay* display_of(ShellServices& s) {
  return gtk_widget_get_display(GTK_WIDGET(s.window.gtk_window()));
}

bool has_state(ShellServices& s, GdkWindowState flag) {
  // The GdkWindow is null until the widget is realized, and the state then reads as not set.
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(s.window.gtk_window()));
  return w && (gdk_window_get_state(w) & flag) != 0;
}

// Reads a number, keeps it only when it is finite and between 1 and 100000, and rounds it to the
// nearest int. For example, 799.5 gives 800, while 0.4 and NaN are refused before any rounding.
Result<int> logical_length(const Args& args, std::string_view key) {
  const double v = K7_TRY(args.get<double>(key));
  if (!std::isfinite(v) || v < 1 || v > 100000) {
    return fail("invalid args `{}` for command `{}`: invalid value: {}, expected a size from 1 to 100000",
                key, args.command(), v);
  }
  return static_cast<int>(std::lround(v));
}

// Maps a successful shortcut call to the reply null and passes a failure's text through unchanged.
Result<std::string> shortcut_result(Status s) {
  if (!s) return std::unexpected(s.error());
  return "null";
}

// One permitted command; name must equal the command name exactly, with no case folding.
struct Operation {
  std::string_view name;
  Service service;
  Body body;
};

// run_shell_operation scans these entries in order, and every name appears once, so at most one
// entry matches a command.
constexpr Operation kOperations[] = {
    // The window: read-only queries.
    {"window|outer_position", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       // K7_TRY passes a failed geometry read through as the command's error reply.
       return point_json(K7_TRY(s.window.geometry()).outer_origin);
     }},
    {"window|inner_position", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       return point_json(K7_TRY(s.window.geometry()).client_origin);
     }},
    {"window|outer_size", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       return size_json(K7_TRY(s.window.geometry()).outer_size);
     }},
    {"window|inner_size", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       return size_json(K7_TRY(s.window.geometry()).client_size);
     }},
    {"window|scale_factor", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       return json::to_compact(static_cast<double>(s.window.scale_factor()));
     }},
    {"window|title", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       const char* title = gtk_window_get_title(s.window.gtk_window());
       // A window without a title replies with the empty string rather than null.
       return json::to_compact(std::string(title ? title : ""));
     }},
    {"window|theme", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       gboolean dark = FALSE;
       gchar* theme = nullptr;
       g_object_get(gtk_settings_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(s.window.gtk_window()))),
                    "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
       // The theme counts as dark when the dark preference is set or the theme name ends in
       // "-dark", as "Adwaita-dark" does; g_object_get returned a copy of the name, freed next.
       const bool is_dark = dark || (theme && g_str_has_suffix(theme, "-dark"));
       g_free(theme);
       return json::to_compact(std::string(is_dark ? "dark" : "light"));
     }},
    {"window|is_visible", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       return bool_json(gtk_widget_get_visible(GTK_WIDGET(s.window.gtk_window())));
     }},
    {"window|is_focused", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       return bool_json(gtk_window_is_active(s.window.gtk_window()));
     }},
    {"window|is_decorated", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       return bool_json(gtk_window_get_decorated(s.window.gtk_window()));
     }},
    {"window|is_resizable", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       return bool_json(gtk_window_get_resizable(s.window.gtk_window()));
     }},
    {"window|is_maximized", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       return bool_json(has_state(s, GDK_WINDOW_STATE_MAXIMIZED));
     }},
    {"window|is_minimized", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       return bool_json(has_state(s, GDK_WINDOW_STATE_ICONIFIED));
     }},
    {"window|is_fullscreen", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       return bool_json(has_state(s, GDK_WINDOW_STATE_FULLSCREEN));
     }},
    {"window|current_monitor", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       json::Writer w;
       GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(s.window.gtk_window()));
       // Before the widget is realized there is no GdkWindow, and the reply is null.
       write_monitor(w, gw ? gdk_display_get_monitor_at_window(display_of(s), gw) : nullptr);
       return w.take();
     }},
    {"window|primary_monitor", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       json::Writer w;
       write_monitor(w, gdk_display_get_primary_monitor(display_of(s)));
       return w.take();
     }},
    {"window|available_monitors", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       json::Writer w;
       w.begin_array();
       // The monitor count and the display are fetched again on each pass of the loop.
       for (int i = 0; i < gdk_display_get_n_monitors(display_of(s)); ++i) {
         write_monitor(w, gdk_display_get_monitor(display_of(s), i));
       }
       w.end_array();
       return w.take();
     }},
    // The window: the operations that change it.
    {"window|close", Service::window,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       s.window.close_soon();
       return "null";
     }},
    {"window|set_ignore_cursor_events", Service::window,
     [](ShellServices& s, const Args& a) -> Result<std::string> {
       // A missing or non-boolean "value" fails here, before the window is changed.
       s.window.set_ignore_cursor_events(K7_TRY(a.get<bool>("value")));
       return "null";
     }},
    {"window|set_always_on_top", Service::window,
     [](ShellServices& s, const Args& a) -> Result<std::string> {
       s.window.set_always_on_top(K7_TRY(a.get<bool>("value")));
       return "null";
     }},
    {"window|set_size", Service::window,
     [](ShellServices& s, const Args& a) -> Result<std::string> {
       // The width is checked first, so when both values are bad only the width's error is
       // reported.
       const int width = K7_TRY(logical_length(a, "width"));
       const int height = K7_TRY(logical_length(a, "height"));
       s.window.set_size(width, height);
       return "null";
     }},
    // Global shortcuts.
    {"global_shortcut|register", Service::shortcuts,
     [](ShellServices& s, const Args& a) -> Result<std::string> {
       // shortcuts is non-null here, because run_shell_operation only runs this body when
       // service_present found the service.
       return shortcut_result(s.shortcuts->register_shortcut(K7_TRY(a.get<std::string>("accelerator"))));
     }},
    {"global_shortcut|unregister", Service::shortcuts,
     [](ShellServices& s, const Args& a) -> Result<std::string> {
       return shortcut_result(s.shortcuts->unregister_shortcut(K7_TRY(a.get<std::string>("accelerator"))));
     }},
    {"global_shortcut|is_registered", Service::shortcuts,
     [](ShellServices& s, const Args& a) -> Result<std::string> {
       // Either the missing argument or the failed lookup becomes the error reply.
       return bool_json(K7_TRY(s.shortcuts->is_registered(K7_TRY(a.get<std::string>("accelerator")))));
     }},
    {"global_shortcut|unregister_all", Service::shortcuts,
     [](ShellServices& s, const Args&) -> Result<std::string> {
       return shortcut_result(s.shortcuts->unregister_all());
     }},
    // The link opener.
    {"opener|open_url", Service::opener,
     [](ShellServices&, const Args& a) -> Result<std::string> {
       // The opener bodies ignore ShellServices; the link_opener flag alone decides whether they
       // run.
       K7_TRY(open_url(K7_TRY(a.get<std::string>("url"))));
       return "null";
     }},
    {"opener|reveal_item_in_dir", Service::opener,
     [](ShellServices&, const Args& a) -> Result<std::string> {
       K7_TRY(reveal_item_in_dir(K7_TRY(a.get<std::string>("path"))));
       return "null";
     }},
};

// The window is always there, so window operations are never refused for a missing service.
bool service_present(const ShellServices& s, Service service) {
  switch (service) {
    case Service::window:
      return true;
    case Service::shortcuts:
      return s.shortcuts != nullptr;
    case Service::opener:
      return s.link_opener;
  }
  // Reached only for a value outside the enum, which counts as absent.
  return false;
}

}  // namespace

ShellReply run_shell_operation(ShellServices& services, std::string_view name, std::string_view args_json) {
  for (const Operation& op : kOperations) {
    if (op.name != name || !service_present(services, op.service)) continue;
    // Args carries the command name, so argument errors such as logical_length's can name the
    // command.
    Result<std::string> r = op.body(services, Args(name, args_json));
    if (r) return {true, std::move(*r)};
    return {false, std::move(r.error())};
  }
  // An unknown name and a name whose service is absent get the same refusal, so the page cannot
  // tell the two apart.
  return {false, fmt::format("Command {} not allowed by ACL", name)};
}

}  // namespace k7::platform::gtk
