/*
 * Tests parse<T> of the JSON reader on record types, arrays, enumerations, numbers and maps. Every
 * refusal is one exact message ending in the line and column where the fault was found. Records
 * accept an object form and an array form, field second names and optional fields, and the reader
 * caps nesting depth.
 */
#include <gtest/gtest.h>

#include "json/json.h"
#include "test_records.h"

namespace k7::json::test {
namespace {

struct Refused {
  const char* text;
  const char* error;
};

// Each text must be refused with exactly the given message; ASSERT ends the helper at the first
// text wrongly accepted.
template <class T>
void expect_refused(const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    auto r = parse<T>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonReader, RecordObjectsAndTheirFaults) {
  // Unknown keys such as "extra" are skipped at any depth, and an absent "seen" leaves an empty
  // list.
  auto ok = parse<Board>(R"({"name":"Hub","count":3,"extra":{"deep":[1,2,{"x":null}]},"nodes":[{"id":"a","x":-3,"y":2}]})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->name, "Hub");
  EXPECT_TRUE(ok->seen.empty());
  ASSERT_EQ(ok->nodes.size(), 1u);
  EXPECT_EQ(ok->nodes[0].x, -3);

  // Columns count characters read so far: `{"name":"a"}` is 12 long, so the missing field is
  // reported at column 12. Keys match case-sensitively, so "Name" leaves `name` missing, and a
  // leading byte-order mark is refused.
  expect_refused<Board>({
      {R"({"name":"a"})", "missing field `count` at line 1 column 12"},
      {R"({"name":"a","name":"b","count":1})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"name":"a","count":5.0})", "invalid type: floating point `5.0`, expected u64 at line 1 column 23"},
      {R"({"name":"a","count":1,"seen":null})", "invalid type: null, expected a sequence at line 1 column 33"},
      {R"({"name":1,"count":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name":"a","count":1,"nodes":[{"id":"n","x":2147483648,"y":0}]})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 55"},
      {R"({"name":"a","count":1,"nodes":[{"id":"n","x":1}]})", "missing field `y` at line 1 column 47"},
      {R"("board")", "invalid type: string \"board\", expected struct Board at line 1 column 7"},
      {R"({"Name":"a","count":1})", "missing field `name` at line 1 column 22"},
      {R"({"name":"a","count":1} {})", "trailing characters at line 1 column 24"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"name\":\"a\",\n\"count\":1,}", "trailing comma at line 2 column 11"},
      {R"({"name":"a","count":1,"x":[1,}])", "expected value at line 1 column 30"},
      {R"({"name":"a" "count":1})", "expected `,` or `}` at line 1 column 13"},
      {R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {R"({name:1})", "key must be a string at line 1 column 2"},
      {R"({"name":"a","count":01})", "invalid number at line 1 column 22"},
      {R"({"name":"a\x","count":1})", "invalid escape at line 1 column 12"},
      {R"({"name":"\ud800","count":1})", "lone leading surrogate in hex escape at line 1 column 15"},
      {R"({"name":"\udc00","count":1})", "lone trailing surrogate in hex escape at line 1 column 15"},
      {"{\"name\":\"a\tb\",\"count\":1}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {R"({"name":"a","count":1e999})", "number out of range at line 1 column 25"},
      {R"({"name":"a","count":nul})", "expected ident at line 1 column 24"},
      {R"({"name":"a","count":1)", "EOF while parsing an object at line 1 column 21"},
  });
}

TEST(JsonReader, ArrayFormLengthRules) {
  // Only the first two elements are required in the array form; the rest take their defaults.
  auto short_form = parse<Placed>(R"([1,"slug-a"])");
  ASSERT_TRUE(short_form.has_value()) << short_form.error();
  EXPECT_EQ(short_form->rotation, 0);
  EXPECT_FALSE(short_form->source_x);
  auto full = parse<Placed>(R"([1,"s",90,-2,"glyph"])");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->source_x, -2);
  EXPECT_EQ(full->glyph, "glyph");
  // Board: the fourth element (count) is the last required one.
  EXPECT_TRUE(parse<Board>(R"(["b",[],7])").has_value());
  // Elements beyond the record's fields fail as trailing characters at the extra element.
  expect_refused<Placed>({
      {R"([1])", "invalid length 1, expected struct Placed with 5 elements at line 1 column 3"},
      {R"([1,"s",0,null,null,"extra"])", "trailing characters at line 1 column 20"},
      {R"([1,"s",])", "trailing comma at line 1 column 8"},
  });
  // Two elements are too few for Board's array form.
  expect_refused<Board>({{R"(["b",[]])", "invalid length 2, expected struct Board with 4 elements at line 1 column 8"}});
}

TEST(JsonReader, SecondNamesAndOptionals) {
  // "x" is a second name for source_x, and null for an optional field reads as absent.
  auto via_alias = parse<Placed>(R"({"position":1,"slug":"s","x":2,"glyph":null})");
  ASSERT_TRUE(via_alias.has_value());
  EXPECT_EQ(via_alias->source_x, 2);
  EXPECT_FALSE(via_alias->glyph);
  // "X" matches no name and is skipped, leaving source_x unset.
  EXPECT_FALSE(parse<Placed>(R"({"position":1,"slug":"s","X":2})")->source_x);
  // Both names of one field count as a duplicate under its main name, and null is refused for a
  // field that is not optional.
  expect_refused<Placed>({
      {R"({"position":1,"slug":"s","x":2,"source_x":3})", "duplicate field `source_x` at line 1 column 41"},
      {R"({"position":1,"slug":"s","x":2,"x":3})", "duplicate field `source_x` at line 1 column 34"},
      {R"({"position":1,"slug":"s","rotation":null})", "invalid type: null, expected i32 at line 1 column 40"},
  });
}

TEST(JsonReader, Enumerations) {
  // An enumeration value reads either as its name or as a one-key object whose value is null.
  EXPECT_EQ(parse<Landmark>(R"({"name":"a","kind":"board_locked"})")->kind, Kind::board_locked);
  EXPECT_EQ(parse<Landmark>(R"({"name":"a","kind":{"board_locked":null}})")->kind, Kind::board_locked);
  expect_refused<Landmark>({
      {R"({"name":"a","kind":"Board_Locked"})",
       "unknown variant `Board_Locked`, expected `fixed` or `board_locked` at line 1 column 33"},
      {R"({"name":"a","kind":{"fixed":1}})", "invalid type: integer `1`, expected unit at line 1 column 29"},
      {R"({"name":"a","kind":3})", "invalid type: integer `3`, expected enum Kind at line 1 column 20"},
  });
}

TEST(JsonReader, NumbersAndMaps) {
  EXPECT_FLOAT_EQ(parse<float>("0.1").value(), 0.1f);
  EXPECT_EQ(parse<float>("-12").value(), -12.0f);
  // Narrowing to f32 rounds to nearest; what still overflows is out of range.
  using F = std::numeric_limits<float>;
  struct Narrowed {
    const char* text;
    float value;
  };
  // Decimals between the greatest f32 and the rounding boundary round down to it; 1e-46 underflows
  // to zero and 1e-45 to the smallest denormal.
  for (const Narrowed& c : {Narrowed{"3.4028235e38", F::max()}, Narrowed{"-3.4028235e38", F::lowest()},
                            Narrowed{"3.4028235677973e38", F::max()}, Narrowed{"3.4028234e38", F::max()},
                            Narrowed{"1e-46", 0.0f}, Narrowed{"1e-45", F::denorm_min()}}) {
    auto v = parse<float>(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.value) << c.text;
  }
  expect_refused<float>({
      {"3.4028236e38", "invalid value: floating point `3.4028236e38`, expected f32 at line 1 column 12"},
      {"-1e39", "invalid value: floating point `-1e39`, expected f32 at line 1 column 5"},
      // Exactly half-way between the greatest f32 and 2^128: the tie goes to the even neighbour, which
      // overflows.
      {"3.4028235677973366e38",
       "invalid value: floating point `3.4028235677973366e38`, expected f32 at line 1 column 21"},
  });
  // The f32 range also holds for a float field inside a record.
  EXPECT_EQ(parse<Landmark>(R"({"name":"a","threshold":1e39})").error(),
            "invalid value: floating point `1e39`, expected f32 at line 1 column 28");
  EXPECT_EQ(parse<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(parse<double>("1e-400").value(), 0.0);
  // "-0" is accepted as unsigned zero.
  EXPECT_EQ(parse<std::uint32_t>("-0").value(), 0u);
  EXPECT_EQ(parse<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
  // An integer beyond 64 bits is out of the range of every integer type, and a float type reads it.
  EXPECT_EQ(parse<std::uint64_t>("18446744073709551616").error(),
            "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20");
  EXPECT_EQ(parse<std::int64_t>("-9223372036854775809").error(),
            "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 20");
  EXPECT_EQ(parse<std::uint32_t>("123456789012345678901234567890").error(),
            "invalid value: integer `123456789012345678901234567890`, expected u32 at line 1 column 30");
  EXPECT_EQ(parse<double>("18446744073709551616").value(), 18446744073709551616.0);
  // In a map a repeated key keeps its last value, unlike record fields, which refuse duplicates.
  auto m = parse<std::unordered_map<std::string, int>>(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->at("a"), 3);
  // The third element of a two-element array is trailing text at column 6.
  EXPECT_EQ((parse<std::array<int, 2>>("[1,2,3]").error()), "trailing characters at line 1 column 6");
}

TEST(JsonReader, DepthLimit) {
  auto nested = [](int depth) { return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']'); };
  // Depth 127 passes; the 128th opening bracket, at column 128, is refused.
  EXPECT_TRUE(validate(nested(127)).has_value());
  EXPECT_EQ(validate(nested(128)).error(), "recursion limit exceeded at line 1 column 128");
  // Skipped values count too.
  std::string skipped = R"({"name":"a","count":1,"x":)" + nested(128) + "}";
  // Values skipped as unknown keys count toward the depth limit too.
  EXPECT_FALSE(parse<Board>(skipped).has_value());
}

}  // namespace
}  // namespace k7::json::test
