#pragma once
// Accelerator strings read into X11 modifier masks and key symbols.
#include <string_view>

#include "util/result.h"

namespace k7::platform::x11 {

struct Accelerator {
  unsigned modifiers = 0;    // ShiftMask | ControlMask | Mod1Mask (Alt) | Mod4Mask (Super)
  unsigned long keysym = 0;  // an X KeySym
  bool operator==(const Accelerator&) const = default;
};

// Reads "Mod+Mod+Key" (tokens compared without regard to case). Modifiers: Shift, Control/Ctrl,
// CommandOrControl/CmdOrCtrl (Ctrl), Alt/Option, Super/Meta/Command/Cmd. Keys: A-Z, 0-9, F1-F24, the arrows,
// Enter, Escape, Space, Tab, Backspace, Delete, Insert, Home, End, PageUp, PageDown, punctuation names.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace k7::platform::x11
