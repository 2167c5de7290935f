/*
 * Provides global shortcuts as passive key grabs on the root window of a dedicated X connection,
 * and turns key events into press and release callbacks. HotkeyConnection owns the display and
 * finds which modifier bit NumLock uses. It grabs each accelerator under every lock combination,
 * so that CapsLock or NumLock state does not stop a match, and runs grabs under a process-wide
 * error trap so that a refusal becomes a failure. X11GlobalShortcuts keeps the registered entries
 * and the keys held down; the event loop watches connection_fd and calls dispatch_pending.
 * wait_for_hot_key opens a connection of its own and blocks until one accelerator is pressed.
 */
#include "platform/x11_hotkeys/x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; ours is k7::Status

#include <algorithm>
#include <mutex>

namespace k7::platform::x11 {
namespace {

// Only these four modifiers are compared; lock bits and the other modifier bits are masked out of
// an event's state, so a press made with NumLock on still matches.
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Errors of X requests arrive asynchronously and go to one process-wide handler. While a trap is set, the
// errors of the trapped connection are recorded here and every other connection's go to the previous handler.
std::mutex g_trap_mutex;
Display* g_trap_display = nullptr;
unsigned char g_trap_error = 0;
XErrorHandler g_previous_handler = nullptr;

// Keeps only the first error of a trap. Errors of other connections go to the handler that was
// active before the trap, or are dropped when there was none.
int trap_error(Display* display, XErrorEvent* event) {
  if (display == g_trap_display) {
    if (g_trap_error == 0) g_trap_error = event->error_code;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// Runs `requests` on `display`, waits until the server has handled them and returns the first error code.
template <class F>
unsigned char trapped(Display* display, F&& requests) {
  // The mutex serialises traps, because the handler and these globals are process-wide. XSync
  // waits until the server has answered every request, so that all their errors reach trap_error
  // before the previous handler is restored.
  std::lock_guard lock(g_trap_mutex);
  g_trap_display = display;
  g_trap_error = 0;
  g_previous_handler = XSetErrorHandler(trap_error);
  requests();
  XSync(display, False);
  XSetErrorHandler(g_previous_handler);
  g_trap_display = nullptr;
  return g_trap_error;
}

}  // namespace

Result<std::unique_ptr<HotkeyConnection>> HotkeyConnection::open(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (!display) return fail("cannot open X display {}", display_name ? display_name : XDisplayName(nullptr));
  return std::unique_ptr<HotkeyConnection>(new HotkeyConnection(display));
}

HotkeyConnection::HotkeyConnection(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
  // A held key then repeats as presses only, so a release always means the key went up.
  Bool supported = False;
  // The answer stored in `supported` is not checked.
  XkbSetDetectableAutoRepeat(display_, True, &supported);
  // No events are selected on the root window; key events still arrive through the passive grabs.
  XSelectInput(display_, root_, NoEventMask);
  // Finds which of the eight modifier rows holds the NumLock key code and uses that row's bit, for
  // example 1 << 4 for row 4. Without a NumLock key the code is 0, the loop does not run and the
  // mask stays 0.
  const KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
  if (XModifierKeymap* map = XGetModifierMapping(display_)) {
    for (int mod = 0; mod < 8 && num_lock != 0; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) num_lock_mask_ = 1u << mod;
      }
    }
    XFreeModifiermap(map);
  }
}

HotkeyConnection::~HotkeyConnection() {
  XCloseDisplay(display_);
}

// Gives two masks (none, CapsLock), or four when NumLock has a bit of its own (adding NumLock, and
// NumLock with CapsLock). If NumLock shared the Lock bit, the extra pair would only repeat the
// first two.
std::vector<unsigned> HotkeyConnection::lock_variants() const {
  std::vector<unsigned> out{0, LockMask};
  if (num_lock_mask_ != 0 && num_lock_mask_ != LockMask) {
    out.push_back(num_lock_mask_);
    out.push_back(num_lock_mask_ | LockMask);
  }
  return out;
}

// A key symbol with no key code on the current keymap fails before any grab. A single refused
// variant fails the whole grab.
Result<unsigned> HotkeyConnection::grab(const Accelerator& accelerator) {
  const KeyCode keycode = XKeysymToKeycode(display_, accelerator.keysym);
  if (keycode == 0) return fail("the keyboard has no key for {}", XKeysymToString(accelerator.keysym));
  const unsigned char error = trapped(display_, [&] {
    for (unsigned variant : lock_variants()) {
      XGrabKey(display_, keycode, accelerator.modifiers | variant, root_, False, GrabModeAsync,
               GrabModeAsync);
    }
  });
  if (error == 0) return keycode;
  ungrab(keycode, accelerator.modifiers);  // drops the variants that were granted
  if (error == BadAccess) return fail("already registered by another application");
  char text[128] = {};
  XGetErrorText(display_, error, text, sizeof text);
  return fail("XGrabKey: {}", text);
}

void HotkeyConnection::ungrab(unsigned keycode, unsigned modifiers) {
  // Errors of the ungrab requests are trapped and dropped.
  trapped(display_, [&] {
    for (unsigned variant : lock_variants())
      XUngrabKey(display_, static_cast<int>(keycode), modifiers | variant, root_);
  });
}

int HotkeyConnection::fd() const {
  return ConnectionNumber(display_);
}

std::optional<KeyStroke> HotkeyConnection::next(bool wait) {
  // With `wait` set, XNextEvent blocks until an event arrives; otherwise the loop stops once
  // XPending reports nothing queued. Events other than key presses and releases are consumed and
  // skipped.
  while (wait || XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == KeyPress || event.type == KeyRelease) {
      // The state is masked down to kModifierMask, so it can be compared directly with
      // Accelerator::modifiers.
      return KeyStroke{event.xkey.keycode, event.xkey.state & kModifierMask, event.type == KeyPress};
    }
  }
  return std::nullopt;
}

Result<std::unique_ptr<X11GlobalShortcuts>> X11GlobalShortcuts::open(const char* display_name,
                                                                     Handler handler) {
  auto connection = K7_TRY(HotkeyConnection::open(display_name));
  return std::unique_ptr<X11GlobalShortcuts>(
      new X11GlobalShortcuts(std::move(connection), std::move(handler)));
}

X11GlobalShortcuts::X11GlobalShortcuts(std::unique_ptr<HotkeyConnection> connection, Handler handler)
    : connection_(std::move(connection)), handler_(std::move(handler)) {}

X11GlobalShortcuts::Entry* X11GlobalShortcuts::find(const Accelerator& parsed) {
  // Entries are matched by their parsed value, so "ctrl+a" and "Control+A" are the same shortcut.
  auto it = std::ranges::find(entries_, parsed, &Entry::parsed);
  return it == entries_.end() ? nullptr : &*it;
}

Status X11GlobalShortcuts::register_shortcut(std::string_view accelerator) {
  const Accelerator parsed = K7_TRY(parse_accelerator(accelerator));
  // A duplicate is rejected before any grab. The entry keeps the text as registered, and that text
  // is what the handler receives.
  if (find(parsed)) return fail("shortcut {} is already registered", accelerator);
  auto keycode = connection_->grab(parsed);
  if (!keycode) return fail("register shortcut {}: {}", accelerator, keycode.error());
  entries_.push_back({std::string(accelerator), parsed, *keycode});
  return {};
}

Status X11GlobalShortcuts::unregister_shortcut(std::string_view accelerator) {
  const Accelerator parsed = K7_TRY(parse_accelerator(accelerator));
  if (Entry* entry = find(parsed)) {
    connection_->ungrab(entry->keycode, parsed.modifiers);
    // Held presses of this shortcut are dropped, so that no release is reported after
    // unregistering; the entry's offset from data() gives its index.
    std::erase_if(held_, [&](const auto& h) { return h.second == entry->accelerator; });
    entries_.erase(entries_.begin() + (entry - entries_.data()));
  }
  return {};
}

Result<bool> X11GlobalShortcuts::is_registered(std::string_view accelerator) {
  return find(K7_TRY(parse_accelerator(accelerator))) != nullptr;
}

Status X11GlobalShortcuts::unregister_all() {
  // Every grab is released and the held keys are cleared, so no pending release is reported.
  for (const Entry& entry : entries_) connection_->ungrab(entry.keycode, entry.parsed.modifiers);
  entries_.clear();
  held_.clear();
  return {};
}

void X11GlobalShortcuts::dispatch_pending() {
  while (auto stroke = connection_->next(false)) {
    // Held keys are looked up by key code alone.
    auto held = std::ranges::find(held_, stroke->keycode, &std::pair<unsigned, std::string>::first);
    if (stroke->pressed) {
      if (held != held_.end()) continue;  // the key repeats while held
      // Both the key code and the exact modifier set must match, so Ctrl+Shift+A does not fire
      // Ctrl+A.
      auto entry = std::ranges::find_if(entries_, [&](const Entry& e) {
        return e.keycode == stroke->keycode && e.parsed.modifiers == stroke->modifiers;
      });
      if (entry == entries_.end()) continue;
      held_.emplace_back(stroke->keycode, entry->accelerator);
      handler_(entry->accelerator, ShortcutState::pressed);
    } else if (held != held_.end()) {
      // Matched by key alone: the modifiers may already be up when the key is released.
      const std::string accelerator = std::move(held->second);
      held_.erase(held);
      handler_(accelerator, ShortcutState::released);
    }
  }
}

}  // namespace k7::platform::x11

namespace k7::platform {

// Grabs on a connection that exists only for this call, on $DISPLAY, and returns at the first
// press with exactly the parsed modifiers; closing the connection also releases its grab.
Status wait_for_hot_key(std::string_view accelerator) {
  const auto parsed = K7_TRY(x11::parse_accelerator(accelerator));
  auto connection = K7_TRY(x11::HotkeyConnection::open(nullptr));
  const unsigned keycode = K7_TRY(connection->grab(parsed));
  while (auto stroke = connection->next(true)) {
    if (stroke->pressed && stroke->keycode == keycode && stroke->modifiers == parsed.modifiers) return {};
  }
  return fail("the X connection ended");
}

}  // namespace k7::platform
