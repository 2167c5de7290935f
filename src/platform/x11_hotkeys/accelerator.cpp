/*
 * Parses accelerator text such as "Ctrl+Shift+F5" into an X modifier mask and key symbol.
 * parse_accelerator splits the text on '+' and treats every token before the last as a modifier
 * from kModifiers. The last token is the key, which key_symbol resolves through the named-key
 * table, then single letters or digits (optionally prefixed "Key" or "Digit"), then F1 to F24.
 * Every name comparison ignores ASCII case through same_word, and each error names the whole text
 * and the token that failed.
 */
#include "platform/x11_hotkeys/accelerator.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace k7::platform::x11 {
namespace {

// Equal length, then byte-by-byte tolower; the cast to unsigned char keeps tolower defined for
// bytes of 0x80 and above, which simply never match an ASCII name.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Several spellings share one mask; the "Command or Control" forms all give ControlMask here.
// Because every spelling of a name maps to a single mask, scanning the whole table and keeping the
// last match gives the same result as stopping at the first.
constexpr std::array<std::pair<std::string_view, unsigned>, 13> kModifiers{{
    {"Shift", ShiftMask},
    {"Control", ControlMask},
    {"Ctrl", ControlMask},
    {"CommandOrControl", ControlMask},
    {"CmdOrCtrl", ControlMask},
    {"CommandOrCtrl", ControlMask},
    {"CmdOrControl", ControlMask},
    {"Alt", Mod1Mask},
    {"Option", Mod1Mask},
    {"Super", Mod4Mask},
    {"Meta", Mod4Mask},
    {"Command", Mod4Mask},
    {"Cmd", Mod4Mask},
}};

// Searched before the single-character forms in key_symbol, so a named key always wins over the
// letter and digit rules.
constexpr std::array<std::pair<std::string_view, unsigned long>, 40> kNamedKeys{{
    {"ArrowUp", XK_Up},
    {"Up", XK_Up},
    {"ArrowDown", XK_Down},
    {"Down", XK_Down},
    {"ArrowLeft", XK_Left},
    {"Left", XK_Left},
    {"ArrowRight", XK_Right},
    {"Right", XK_Right},
    {"Enter", XK_Return},
    {"Return", XK_Return},
    {"Escape", XK_Escape},
    {"Esc", XK_Escape},
    {"Space", XK_space},
    {"Tab", XK_Tab},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Del", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Prior},
    {"PageDown", XK_Next},
    {"PrintScreen", XK_Print},
    {"Pause", XK_Pause},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"Comma", XK_comma},
    {"Period", XK_period},
    {"Slash", XK_slash},
    {"Backslash", XK_backslash},
    {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"Backquote", XK_grave},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"CapsLock", XK_Caps_Lock},
    {"NumLock", XK_Num_Lock},
    {"ScrollLock", XK_Scroll_Lock},
    {"ContextMenu", XK_Menu},
    {"Plus", XK_plus},
}};

// The key symbol of one key token, or 0.
unsigned long key_symbol(std::string_view token) {
  for (const auto& [name, sym] : kNamedKeys) {
    if (same_word(token, name)) return sym;
  }
  std::string_view rest = token;
  // "KeyA" becomes "A" and "Digit5" becomes "5"; a prefix is stripped only when exactly one
  // character follows it, so "Keys" is left whole.
  if (rest.size() == 4 && same_word(rest.substr(0, 3), "Key")) rest.remove_prefix(3);
  if (rest.size() == 6 && same_word(rest.substr(0, 5), "Digit")) rest.remove_prefix(5);
  if (rest.size() == 1) {
    const auto c = static_cast<unsigned char>(rest[0]);
    // The letter and digit key symbols are contiguous and letters use their lowercase symbols: "Q"
    // gives XK_a + 16, which is XK_q.
    if (std::isalpha(c)) return XK_a + static_cast<unsigned long>(std::tolower(c) - 'a');
    if (std::isdigit(c)) return XK_0 + static_cast<unsigned long>(c - '0');
  }
  // Checks the original token, so "KeyF" is never read as a function key. "F5" gives n = 5 and
  // XK_F1 + 4; "F05", "F0", "F25" and "F1x" all give 0. A lone "F" was already taken as the letter
  // f.
  if ((token.size() == 2 || token.size() == 3) && (token[0] == 'F' || token[0] == 'f')) {
    unsigned n = 0;
    for (char c : token.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n >= 1 && n <= 24 && token[1] != '0') return XK_F1 + (n - 1);
  }
  return 0;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  std::string_view rest = text;
  while (true) {
    // Each token before a '+' is a modifier and the last is the key. An empty token catches empty
    // text and a leading, trailing or doubled '+', so the plus key is written "Plus". Example:
    // "Ctrl+Shift+A" ORs ControlMask and ShiftMask, then "A" gives XK_a.
    const auto plus = rest.find('+');
    const std::string_view token = rest.substr(0, plus);
    if (token.empty()) return fail("invalid accelerator {}: empty key name", text);
    if (plus == std::string_view::npos) {
      out.keysym = key_symbol(token);
      if (out.keysym == 0) return fail("invalid accelerator {}: unknown key {}", text, token);
      return out;
    }
    unsigned mask = 0;
    for (const auto& [name, m] : kModifiers) {
      // A repeated modifier is accepted: the masks OR together, so "Ctrl+Control+A" parses to the
      // same value as "Ctrl+A".
      if (same_word(token, name)) mask = m;
    }
    if (mask == 0) return fail("invalid accelerator {}: unknown modifier {}", text, token);
    out.modifiers |= mask;
    rest.remove_prefix(plus + 1);
  }
}

}  // namespace k7::platform::x11
