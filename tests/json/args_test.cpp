#include <gtest/gtest.h>

#include "json/args.h"
#include "test_records.h"

namespace k7::json::test {
namespace {

TEST(CommandArgs, DecodesKeysWithFramedErrors) {
  CommandArgs a("project_paragon_build", R"({"frameWidth":1920.5,"frameHeight":-1,"name":"x","n":null,"w":1920})");
  EXPECT_EQ(a.get<std::uint32_t>("frameWidth").error(),
            "invalid args `frameWidth` for command `project_paragon_build`: invalid type: floating point `1920.5`, "
            "expected u32");
  EXPECT_EQ(a.get<std::uint32_t>("frameHeight").error(),
            "invalid args `frameHeight` for command `project_paragon_build`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(a.get<std::string>("catalogPath").error(),
            "invalid args `catalogPath` for command `project_paragon_build`: command project_paragon_build missing "
            "required key catalogPath");
  EXPECT_EQ(a.get<std::string>("n").error(),
            "invalid args `n` for command `project_paragon_build`: invalid type: null, expected a string");
  EXPECT_EQ(a.get<std::uint32_t>("w").value(), 1920u);
  EXPECT_EQ(a.get<std::string>("name").value(), "x");
  EXPECT_FALSE(a.get_optional<std::vector<Node>>("n").value().has_value());
  EXPECT_FALSE(a.get_optional<std::vector<Node>>("absent").value().has_value());
}

TEST(CommandArgs, RecordArguments) {
  CommandArgs a("c", R"({"nodes":[{"id":"a","x":1}],"k":1})");
  EXPECT_EQ(a.get<std::vector<Node>>("nodes").error(), "invalid args `nodes` for command `c`: missing field `y`");
  EXPECT_EQ(a.get<int>("k").value(), 1);
}

// The argument text follows the reader's rules: what is not one JSON object fails every argument with the
// reader's message, a key given twice fails that argument, and an integer beyond 64 bits is out of range.
TEST(CommandArgs, TheReadersRules) {
  struct Case {
    const char* args;
    const char* reason;  // for the argument `w`, a u32; empty when it reads as 7
  };
  for (const Case& c : {
           Case{R"({"w":1,"w":2})", "duplicate field `w`"},
           Case{R"({"w":7,"other":1,"other":2})", ""},  // a key the command never asks for
           Case{R"({"w":7} x)", "trailing characters at line 1 column 9"},
           Case{R"({"w":7}{})", "trailing characters at line 1 column 8"},
           Case{R"({"w":7,"x":{"y":1)", "EOF while parsing an object at line 1 column 17"},
           Case{R"({"w":7,})", "trailing comma at line 1 column 8"},
           Case{R"({"w":7 "x":1})", "expected `,` or `}` at line 1 column 8"},
           Case{"", "EOF while parsing a value at line 1 column 0"},
           Case{"[7]", "invalid type: sequence, expected a map at line 1 column 0"},
           Case{"null", "invalid type: null, expected a map at line 1 column 4"},
           Case{R"({"w":18446744073709551616})",
                "invalid value: integer `18446744073709551616`, expected u32"},
           Case{R"({"w":-9223372036854775809})",
                "invalid value: integer `-9223372036854775809`, expected u32"},
       }) {
    const Result<std::uint32_t> w = CommandArgs("save_alignment", c.args).get<std::uint32_t>("w");
    if (*c.reason == '\0') {
      EXPECT_EQ(w, 7u) << c.args;
    } else {
      EXPECT_EQ(w, fail_text(std::string("invalid args `w` for command `save_alignment`: ") + c.reason))
          << c.args;
    }
  }
  // The argument text's fault is every argument's, optional ones included.
  EXPECT_EQ(CommandArgs("c", R"({"w":1} x)").get_optional<int>("absent").error(),
            "invalid args `absent` for command `c`: trailing characters at line 1 column 9");
}

}  // namespace
}  // namespace k7::json::test
