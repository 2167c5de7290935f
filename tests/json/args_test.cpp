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

TEST(CommandArgs, RecordArgumentsAndDuplicates) {
  CommandArgs a("c", R"({"nodes":[{"id":"a","x":1}],"k":1,"k":2})");
  EXPECT_EQ(a.get<std::vector<Node>>("nodes").error(), "invalid args `nodes` for command `c`: missing field `y`");
  EXPECT_EQ(a.get<int>("k").value(), 2);
}

}  // namespace
}  // namespace k7::json::test
