#pragma once
// System-wide keyboard shortcuts, named by accelerator strings such as "F7", "CommandOrControl+Alt+Shift+S",
// "ArrowUp" or "Enter" (modifiers joined by "+", the key last; CommandOrControl is Ctrl).
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace k7::platform {

enum class ShortcutState { pressed, released };

inline std::string_view shortcut_state_name(ShortcutState s) {
  return s == ShortcutState::pressed ? "Pressed" : "Released";
}

// Shortcuts of the running program. Each registered shortcut reports one press and one release per key
// stroke (held keys do not repeat) to the handler given to the implementation, with the accelerator text
// as it was registered.
class GlobalShortcuts {
 public:
  using Handler = std::function<void(const std::string& accelerator, ShortcutState state)>;
  virtual ~GlobalShortcuts() = default;
  // Fails on an accelerator that cannot be read, one already registered here, or one another program holds.
  virtual Status register_shortcut(std::string_view accelerator) = 0;
  // Unregistering a shortcut that is not registered is not an error.
  virtual Status unregister_shortcut(std::string_view accelerator) = 0;
  virtual Result<bool> is_registered(std::string_view accelerator) = 0;
  virtual Status unregister_all() = 0;
};

// Registers `accelerator` for the calling thread and blocks until it is pressed. Fails at once when the
// shortcut cannot be registered (for example because another program holds it).
Status wait_for_hot_key(std::string_view accelerator);

}  // namespace k7::platform
