/*
 * Table tests of the watchdog's command line. parse_target_pid turns one UTF-16 argument into a
 * process ID, with 0 for anything rejected. target_pid_from_args applies it to the argument after
 * the program name. is_overlay_executable matches a path's last component against the overlay's
 * file names, ignoring ASCII case.
 */
#include "bin/watchdog/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k7::watchdog {
namespace {

TEST(WatchdogCommandLine, ParsesTheProcessIdArgument) {
  const std::u16string lone_surrogate = std::u16string(u"4") + char16_t(0xD800) + u"2";
  struct Case {
    std::u16string arg;
    std::uint32_t pid;
  };
  // Accepted: 1 to 4294967295, one optional leading plus sign and Unicode white space around it;
  // one past that range, a sign other than a single plus, inner blanks, trailing text and 0 itself
  // all give 0.
  const Case cases[] = {
      {u"42", 42},
      {u"  +42\t ", 42},
      {u"\u00a0+42\u3000\n", 42},  // Unicode white space around it
      {u"0042", 42},
      {u"4294967295", 4294967295u},
      {u"4294967296", 0},
      {u"99999999999999999999", 0},
      {u"-42", 0},
      {u"42x", 0},
      {u"4 2", 0},
      {u"++42", 0},
      {u"+", 0},
      {u"  ", 0},
      {u"", 0},
      {u"0", 0},
      {u"\uff14\uff12", 0},  // full-width digits are not decimal digits here
      {lone_surrogate, 0},
  };
  for (const Case& c : cases) {
    // The UTF-16 units are narrowed one by one only to label a failure.
    EXPECT_EQ(parse_target_pid(c.arg), c.pid) << std::string(c.arg.begin(), c.arg.end());
  }
}

TEST(WatchdogCommandLine, ReadsOnlyTheFirstArgumentAfterTheProgramName) {
  using Args = std::vector<std::u16string_view>;
  // Only the argument after the program name is read: "99" never counts, even when that argument
  // is bad.
  EXPECT_EQ(target_pid_from_args(Args{u"watchdog.exe", u"1234", u"99"}), 1234u);
  EXPECT_EQ(target_pid_from_args(Args{u"watchdog.exe", u"x", u"99"}), 0u);
  // A single element is taken as the program name alone.
  EXPECT_EQ(target_pid_from_args(Args{u"1234"}), 0u);
  EXPECT_EQ(target_pid_from_args(Args{}), 0u);
}

TEST(WatchdogCommandLine, RecognisesTheOverlayExecutableIgnoringAsciiCase) {
  struct Case {
    std::u16string_view path;
    bool overlay;
  };
  // Only the last path component counts, with either slash as separator; an extra prefix or suffix
  // on the name fails the match.
  const Case cases[] = {
      {u"C:\\Games\\K7\\k7-overlay.exe", true},
      {u"C:\\Games\\K7\\K7-OVERLAY.EXE", true},
      {u"D:/tools/v7 izova rozezed.EXE", true},
      {u"k7-overlay.exe", true},
      {u"C:\\k7-overlay.exe\\other.exe", false},
      {u"C:\\Games\\xk7-overlay.exe", false},
      {u"C:\\Games\\k7-overlay.exe.bak", false},
      {u"C:\\Games\\k7-overlay", false},
      {u"C:\\Games\\K7-\u00d6VERLAY.EXE", false},  // only ASCII letters fold
      {u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_overlay_executable(c.path), c.overlay) << std::string(c.path.begin(), c.path.end());
  }
}

}  // namespace
}  // namespace k7::watchdog
