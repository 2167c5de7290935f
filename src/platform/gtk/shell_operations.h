#pragma once
// The shell operations the page may call by "<service>|<op>" name; every other such name is refused.
#include <string_view>

#include "platform/gtk/gtk_overlay_window.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/x11_hotkeys/x11_hotkeys.h"

namespace k7::platform::gtk {

struct ShellServices {
  GtkOverlayWindow& window;
  x11::X11GlobalShortcuts* shortcuts;  // null without the global-shortcut service
  bool link_opener;
};

inline bool is_shell_operation(std::string_view name) {
  return name.find('|') != std::string_view::npos;
}

// Runs one permitted operation and returns its reply; any other name gets "Command {} not allowed by ACL".
ShellReply run_shell_operation(ShellServices& services, std::string_view name, std::string_view args_json);

}  // namespace k7::platform::gtk
