/*
 * Checks the Unicode text helpers: lower-casing beyond ASCII, trimming of Unicode white space,
 * strict and lossy conversions between UTF-16 and UTF-8, and UTF-8 validation.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace k7::text {
namespace {

TEST(Text, LowerCasesNonAsciiTitles) {
  struct Case { const char* in; const char* out; };
  for (const Case& c : {Case{"KHAROS VII", "kharos vii"}, Case{"ÄÖÜ Straße", "äöü straße"},
                        Case{"ΣΊΣΥΦΟΣ", "σίσυφος"}, Case{"İstanbul", "i̇stanbul"}, Case{"ＫＨＡＲＯＳ", "ｋｈａｒｏｓ"}}) {
    EXPECT_EQ(to_lower(c.in), c.out) << c.in;
  }
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("\u00a0\u2003 Kharos VII\t\u3000"), "Kharos VII");
  EXPECT_EQ(trim_white_space("  "), "");
  EXPECT_EQ(trim_white_space("a\u200bb"), "a\u200bb");  // zero-width space is not White_Space
}

TEST(Text, Utf16StrictAndLossy) {
  std::u16string good = u"Kharos \U0001F600";
  EXPECT_EQ(utf16_to_utf8(good).value(), "Kharos \U0001F600");
  std::u16string lone = u"a";
  // A high surrogate followed by 'b' rather than a low surrogate is unpaired.
  lone.push_back(char16_t(0xD800));
  lone.push_back(u'b');
  EXPECT_FALSE(utf16_to_utf8(lone).has_value());
  // The lossy form puts U+FFFD where the strict form gives up.
  EXPECT_EQ(utf16_to_utf8_lossy(lone), "a\uFFFDb");
  EXPECT_EQ(utf8_to_utf16("é\U0001F600"), u"é\U0001F600");
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain é ✓"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\uFFFDb");
}

}  // namespace
}  // namespace k7::text
