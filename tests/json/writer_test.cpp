/*
 * Checks the JSON writer: shortest float texts for f32 and f64, and that each f32 text parses back
 * to the same float. It also covers compact and pretty layout of the test records, string escapes,
 * null for non-finite numbers, enum text, and a round trip of Placed through pretty text.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/number_text.h"
#include "test_records.h"

namespace k7::json::test {
namespace {

TEST(JsonWriter, ShortestFloatTexts) {
  struct Case {
    float v;
    const char* text;
  };
  // Whole values keep a trailing .0. The float 123456789.0f is stored as 123456792, and
  // 123456790.0 is the shortest text that reads back to it.
  for (const Case& c : {Case{1.0f, "1.0"}, Case{0.1f, "0.1"}, Case{-2.5f, "-2.5"}, Case{1920.0f, "1920.0"},
                        Case{1e20f, "1e20"}, Case{1.5e-7f, "1.5e-7"}, Case{0.001234f, "0.001234"},
                        Case{123456789.0f, "123456790.0"}, Case{3.4028235e38f, "3.4028235e38"}, Case{-0.0f, "-0.0"},
                        Case{0.3f, "0.3"}, Case{16777216.0f, "16777216.0"}, Case{1e13f, "1e13"}}) {
    EXPECT_EQ(format_f32(c.v), c.text);
  }
  EXPECT_EQ(format_f64(0.1), "0.1");
  EXPECT_EQ(format_f64(1e16), "1e16");
  EXPECT_EQ(format_f64(1234567890123456.0), "1234567890123456.0");
  // Every text reads back as the same f32.
  using F = std::numeric_limits<float>;
  // Covers the largest and lowest values, the value just below the largest, the smallest normal
  // values and subnormals of both signs.
  for (float v : {0.1f, 1.0f / 3.0f, 123.456f, 7e-10f, 2.5e30f, F::max(), F::lowest(),
                  std::nextafter(F::max(), 0.0f), F::min(), -F::min(), F::denorm_min(), -F::denorm_min()}) {
    auto back = parse<float>(format_f32(v));
    ASSERT_TRUE(back.has_value()) << format_f32(v) << ": " << back.error();
    EXPECT_EQ(*back, v) << format_f32(v);
  }
  EXPECT_EQ(format_f32(F::max()), "3.4028235e38");
}

TEST(JsonWriter, CompactAndPretty) {
  Placed p{3, "a\"b\n", 90, std::nullopt, "g"};
  EXPECT_EQ(to_compact(p), R"({"position":3,"slug":"a\"b\n","rotation":90,"source_x":null,"glyph":"g"})");
  Board b{"x", {}, 2, {Node{"n", 1, -1}}};
  EXPECT_EQ(to_pretty(b),
            "{\n  \"name\": \"x\",\n  \"seen\": [],\n  \"count\": 2,\n  \"nodes\": [\n    {\n      \"id\": \"n\",\n"
            "      \"x\": 1,\n      \"y\": -1\n    }\n  ]\n}");
  Writer w;
  w.begin_array();
  // Neither NaN nor infinity has a JSON form, so both come out as null.
  w.number(std::numeric_limits<float>::quiet_NaN());
  w.number(-std::numeric_limits<double>::infinity());
  w.string("\x01");
  w.write(Kind::board_locked);
  w.end_array();
  EXPECT_EQ(w.take(), R"([null,null,"\u0001","board_locked"])");
}

TEST(JsonWriter, RoundTripsRecords) {
  // The reader keeps 450 as written rather than reducing it.
  Placed p{-1, "slug", 450, 7, std::nullopt};
  auto back = parse<Placed>(to_pretty(p));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->rotation, 450);
  EXPECT_EQ(back->source_x, 7);
}

}  // namespace
}  // namespace k7::json::test
