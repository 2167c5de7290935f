#pragma once
// Global shortcuts on X11: passive key grabs on the root window through an X connection of our own.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/x11_hotkeys/accelerator.h"

typedef struct _XDisplay Display;

namespace k7::platform::x11 {

struct KeyStroke {
  unsigned keycode = 0;
  unsigned modifiers = 0;  // Shift, Control, Alt (Mod1), Super (Mod4) of the event's state
  bool pressed = false;
};

// One X connection that grabs keys on the default screen's root window. Used by one thread at a time.
class HotkeyConnection {
 public:
  // `display_name` null means $DISPLAY.
  static Result<std::unique_ptr<HotkeyConnection>> open(const char* display_name);
  ~HotkeyConnection();
  HotkeyConnection(const HotkeyConnection&) = delete;
  HotkeyConnection& operator=(const HotkeyConnection&) = delete;

  // Grabs the accelerator together with its NumLock and CapsLock variants and returns its key code. The X
  // server refuses a combination that another client holds (BadAccess, reported asynchronously): the
  // connection is synchronised under an error trap, so that refusal is this call's failure.
  Result<unsigned> grab(const Accelerator& accelerator);
  void ungrab(unsigned keycode, unsigned modifiers);

  int fd() const;
  // The next key event; with `wait` false, nullopt when none is queued or readable now.
  std::optional<KeyStroke> next(bool wait);

 private:
  explicit HotkeyConnection(Display* display);
  std::vector<unsigned> lock_variants() const;

  Display* display_;
  unsigned long root_ = 0;
  unsigned num_lock_mask_ = 0;
};

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  static Result<std::unique_ptr<X11GlobalShortcuts>> open(const char* display_name, Handler handler);

  Status register_shortcut(std::string_view accelerator) override;
  Status unregister_shortcut(std::string_view accelerator) override;
  Result<bool> is_registered(std::string_view accelerator) override;
  Status unregister_all() override;

  // For the event loop: the connection to watch, and the call that handles every event queued on it.
  int connection_fd() const { return connection_->fd(); }
  void dispatch_pending();

 private:
  struct Entry {
    std::string accelerator;  // as registered
    Accelerator parsed;
    unsigned keycode = 0;
  };
  X11GlobalShortcuts(std::unique_ptr<HotkeyConnection> connection, Handler handler);
  Entry* find(const Accelerator& parsed);

  std::unique_ptr<HotkeyConnection> connection_;
  Handler handler_;
  std::vector<Entry> entries_;
  std::vector<std::pair<unsigned, std::string>> held_;  // key code → accelerator of a press not yet released
};

}  // namespace k7::platform::x11
