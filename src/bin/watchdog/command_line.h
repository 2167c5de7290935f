#pragma once
// The watchdog's portable rules: reading the overlay's process ID from the command line and recognising the
// overlay's executable by its file name. No Windows header here, so the rules are unit-tested on any system.
#include <cstdint>
#include <span>
#include <string_view>

namespace k7::watchdog {

inline constexpr std::u16string_view kOverlayWindowTitle = u"V7 Izova Rozezed";
inline constexpr std::u16string_view kOverlayExecutable = u"k7-overlay.exe";
inline constexpr std::u16string_view kOverlaySecondExecutable = u"V7 Izova Rozezed.exe";

// One command-line argument as a process ID: trimmed of Unicode white space at both ends, then an optional
// '+' and decimal digits whose value fits in 32 bits. Anything else (empty, a lone sign, '-', other
// characters, overflow, text that is not valid UTF-16) gives 0, which means "no process ID".
std::uint32_t parse_target_pid(std::u16string_view argument);

// The process ID from the whole argument list (program name first): only the first argument after the program
// name is read; without one the result is 0.
std::uint32_t target_pid_from_args(std::span<const std::u16string_view> args);

// Equality of two texts where only the ASCII letters A-Z and a-z are compared without regard to case.
bool equals_ignore_ascii_case(std::u16string_view a, std::u16string_view b);

// The last component of a Windows path (after the last '\' or '/').
std::u16string_view file_name_of(std::u16string_view path);

// True when the executable at `path` is the overlay: its file name is "k7-overlay.exe" or "V7 Izova
// Rozezed.exe", ignoring ASCII case.
bool is_overlay_executable(std::u16string_view path);

}  // namespace k7::watchdog
