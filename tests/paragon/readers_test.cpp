// The catalog and builds readers: defaults, second names, array forms, ranges and the two message frames.
#include <gtest/gtest.h>

#include "paragon/builds.h"
#include "paragon/catalog.h"
#include "paragon/temp_dir.h"

namespace k7::paragon {
namespace {

using k7::test::TempDir;

// One refused input; the loop puts the frame and path in front of the cause before comparing.
struct Refused {
  const char* text;
  const char* cause;  // the reader's message after the frame
};

// Carries only the three keys a board must have. seen_in_builds and known_nodes are left out and
// read as empty.
constexpr const char* kBoard = R"({"name":"B","known_node_count":0,"bounds":{"min_x":0,"max_x":0,"min_y":0,"max_y":0}})";

// The stated counts of 1 and 0 are not checked against the boards supplied.
std::string catalog_with_boards(std::string_view boards) {
  return std::string(R"({"grid_size":21,"board_count":1,"total_known_nodes":0,"boards":{)") + std::string(boards) + "}}";
}

TEST(CatalogFile, ReadsDefaultsArrayFormsAndRepeatedBoardKeys) {
  TempDir dir;
  // A repeated board key keeps the last value. An unknown key such as source is skipped whatever
  // it holds, and bounds and nodes may be written as arrays in field order.
  std::string text = catalog_with_boards(std::string(R"("dup":)") + kBoard + R"(,"dup":{"name":"Second",
      "seen_in_builds":["b1"],"known_node_count":2,"source":{"any":[1,null]},
      "bounds":[-3,20,0,20],"known_nodes":[{"id":"n1","x":-3,"y":4},["n2",20,0]]},
    "array":["Arr",[],7,{"min_x":5,"max_x":1,"min_y":0,"max_y":0}],
    "plain":)" + kBoard);
  // The array board gives four of five fields: name, seen_in_builds, known_node_count and bounds.
  // The trailing known_nodes is left to default, and its min_x of 5 above max_x of 1 is accepted.
  auto catalog = load_paragon_catalog(dir.write("c.json", text));
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  EXPECT_EQ(catalog->grid_size, 21);
  EXPECT_EQ(catalog->board_count, 1u);  // taken as stated, not recounted
  ASSERT_EQ(catalog->boards.size(), 3u);
  const ParagonBoard& dup = catalog->boards.at("dup");
  EXPECT_EQ(dup.name, "Second");
  EXPECT_EQ(dup.seen_in_builds, std::vector<std::string>{"b1"});
  EXPECT_EQ(dup.bounds.min_x, -3);
  ASSERT_EQ(dup.known_nodes.size(), 2u);
  EXPECT_EQ(dup.known_nodes[1].id, "n2");
  EXPECT_EQ(dup.known_nodes[1].x, 20);
  EXPECT_EQ(catalog->boards.at("array").known_node_count, 7u);
  EXPECT_TRUE(catalog->boards.at("array").known_nodes.empty());
  EXPECT_TRUE(catalog->boards.at("plain").seen_in_builds.empty());

  // A whole catalog may be an array of grid_size, board_count, total_known_nodes and boards, with
  // whitespace around it.
  auto array_form = load_paragon_catalog(dir.write("a.json", R"( [21, 0, 0, {}] )"));
  ASSERT_TRUE(array_form.has_value()) << array_form.error();
  EXPECT_TRUE(array_form->boards.empty());
}

TEST(CatalogFile, RefusesWithTheParseFrame) {
  TempDir dir;
  // Duplicate keys inside one record are refused, unlike repeated board keys in a map. Keys match
  // case-sensitively, so Grid_Size leaves grid_size missing. Integers reject 21.0, negatives for
  // unsigned fields and values past 2147483647. An absent list reads as empty, but null is
  // refused. A leading byte order mark, an empty file and trailing text all fail, and positions
  // count lines across newlines.
  const std::vector<Refused> cases = {
      {R"({"grid_size":21,"board_count":0,"total_known_nodes":0,"boards":{"b":{"name":"B","known_node_count":0}}})",
       "missing field `bounds` at line 1 column 101"},
      {R"({"grid_size":21,"board_count":0,"total_known_nodes":0,"boards":{"b":{"name":"B","name":"C"}}})",
       "duplicate field `name` at line 1 column 86"},
      {R"({"Grid_Size":21,"board_count":0,"total_known_nodes":0,"boards":{}})",
       "missing field `grid_size` at line 1 column 66"},
      {R"({"grid_size":21.0,"board_count":0,"total_known_nodes":0,"boards":{}})",
       "invalid type: floating point `21.0`, expected i32 at line 1 column 17"},
      {R"({"grid_size":21,"board_count":-1,"total_known_nodes":0,"boards":{}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 32"},
      {R"({"grid_size":21,"board_count":0,"total_known_nodes":0,"boards":{"b":{"name":"B","known_node_count":0,
"bounds":[0,0,0,0],"known_nodes":[{"id":"n","x":2147483648,"y":0}]}}})",
       "invalid value: integer `2147483648`, expected i32 at line 2 column 58"},
      {R"({"grid_size":21,"board_count":0,"total_known_nodes":0,"boards":{"b":{"name":"B","seen_in_builds":null}}})",
       "invalid type: null, expected a sequence at line 1 column 101"},
      {R"({"grid_size":21,"board_count":0,"total_known_nodes":0,"boards":{"b":["B",[],0]}})",
       "invalid length 3, expected struct ParagonBoard with 5 elements at line 1 column 78"},
      {R"({"grid_size":21,"board_count":0,"total_known_nodes":0,"boards":{"b":["B",[],0,"wide"]}})",
       "invalid type: string \"wide\", expected struct ParagonBounds at line 1 column 84"},
      {R"([21,0,0])", "invalid length 3, expected struct ParagonCatalog with 4 elements at line 1 column 8"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"grid_size":21,"board_count":0,"total_known_nodes":0,"boards":{}} {})", "trailing characters at line 1 column 68"},
  };
  // Each case overwrites the same file, so the path in the frame is the same across cases.
  for (const Refused& c : cases) {
    std::string path = dir.write("catalog.json", c.text);
    auto r = load_paragon_catalog(path);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), "parse paragon catalog " + path + ": " + c.cause) << c.text;
  }
  // Two hundred nested arrays must fail under the parse frame; the cause text is not pinned.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  auto too_deep = load_paragon_catalog(dir.write("deep.json", deep));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_TRUE(too_deep.error().starts_with("parse paragon catalog ")) << too_deep.error();
}

TEST(DataFiles, ReadFailuresUseTheReadFrameWithThePathAsGiven) {
  TempDir dir;
  // A path under a missing folder is reported with the read frame, the path as given, and the
  // system's error text.
  std::string missing = (dir.path() / "nowhere" / "paragon-positions.json").string();
  EXPECT_EQ(load_paragon_catalog(missing).error(),
            "read paragon catalog " + missing + ": No such file or directory");
  EXPECT_EQ(load_builds(missing).error(), "read builds " + missing + ": No such file or directory");
  // The lone byte E9 is not valid UTF-8, and it is reported under the read frame rather than the
  // parse frame.
  std::string latin1 = dir.write("latin1.json", "[{\"id\":\"caf\xE9\",\"name\":\"n\"}]");
  EXPECT_EQ(load_builds(latin1).error(), "read builds " + latin1 + ": stream did not contain valid UTF-8");
  std::string folder = dir.path().string();
  EXPECT_EQ(load_builds(folder).error(), "read builds " + folder + ": Is a directory");
}

TEST(BuildsFile, ReadsDefaultsSecondNamesAndArrayForms) {
  TempDir dir;
  // Covers two builds with the same id, both kept, and totals given as null versus {}. It also
  // covers the x and y aliases, an uppercase X key, and array forms for boards, nodes, builds and
  // totals.
  auto builds = load_builds(dir.write("b.json", R"([
    {"id":"min","name":"Only id and name"},
    {"id":"dup","name":"First","totals":null,"paragon_boards":[
      {"position":0,"board_slug":"s","name":"S","x":2,"y":-1,"X":9,"glyph_level":null},
      [1,"t","T"],
      [2,"u","U",450,3,null,null,4,"warlock-x",7,[["n",1,2]]]]},
    {"id":"dup","name":"Second","class":"Warlock","tier":"S","warnings":["w"],"totals":{}},
    ["arr","Array form",null,"b",[],[120]]
  ])"));
  ASSERT_TRUE(builds.has_value()) << builds.error();
  ASSERT_EQ(builds->size(), 4u);
  const WarlockBuild& min = (*builds)[0];
  // Every optional member of a build with only id and name stays empty.
  EXPECT_FALSE(min.class_name || min.tier || min.totals);
  EXPECT_TRUE(min.warnings.empty() && min.paragon_boards.empty());

  const WarlockBuild& first = (*builds)[1];
  EXPECT_EQ(first.name, "First");
  // A null totals means absent, whereas {} below gives totals with zero points.
  EXPECT_FALSE(first.totals);
  ASSERT_EQ(first.paragon_boards.size(), 3u);
  const BuildParagonBoard& by_x = first.paragon_boards[0];
  // The keys x and y fill source_x and source_y; the uppercase X is an unknown key and is ignored.
  EXPECT_EQ(by_x.source_x, 2);
  EXPECT_EQ(by_x.source_y, -1);
  EXPECT_EQ(by_x.rotation, 0);
  EXPECT_FALSE(by_x.glyph_level);
  const BuildParagonBoard& short_form = first.paragon_boards[1];
  // Three elements give position, board_slug and name; every later field takes its default.
  EXPECT_EQ(short_form.board_slug, "t");
  EXPECT_FALSE(short_form.canvas_x || short_form.source_x || short_form.glyph_slug);
  const BuildParagonBoard& full = first.paragon_boards[2];
  // In the eleven-element form, index 3 is rotation, 4 is canvas_x, 7 is source_y, 8 is glyph_slug
  // and 10 is the allocated nodes. Each node there is itself an [id, x, y] array.
  EXPECT_EQ(full.rotation, 450);
  EXPECT_EQ(full.canvas_x, 3);
  EXPECT_EQ(full.source_y, 4);
  EXPECT_EQ(full.glyph_slug, "warlock-x");
  ASSERT_EQ(full.allocated_nodes.size(), 1u);
  EXPECT_EQ(full.allocated_nodes[0].y, 2);

  const WarlockBuild& second = (*builds)[2];
  EXPECT_EQ(second.id, "dup");
  EXPECT_EQ(second.class_name, "Warlock");
  ASSERT_TRUE(second.totals);
  EXPECT_EQ(second.totals->paragon_points, 0);
  // The array build lists id, name, class, tier, warnings and totals, leaving paragon_boards to
  // default. Its totals [120] sets paragon_points, and skill_points defaults to 0.
  EXPECT_EQ((*builds)[3].totals->paragon_points, 120);
  EXPECT_EQ((*builds)[3].totals->skill_points, 0);

  auto empty = load_builds(dir.write("e.json", " [ ] \n"));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(BuildsFile, RefusesWithTheParseFrame) {
  TempDir dir;
  // A field name and its alias, or one alias used twice, count as the same key. rotation may be
  // absent but not null. A short array fails when it stops before a required field, and the
  // message states the full element count. A top-level object is refused because the builds file
  // must be a list.
  const std::vector<Refused> cases = {
      {R"([{"id":"a","name":"A","paragon_boards":[{"position":0,"board_slug":"s","name":"S","x":1,"source_x":2}]}])",
       "duplicate field `source_x` at line 1 column 98"},
      {R"([{"id":"a","name":"A","paragon_boards":[{"position":0,"board_slug":"s","name":"S","y":1,"y":2}]}])",
       "duplicate field `source_y` at line 1 column 91"},
      {R"([{"id":"a","name":"A","paragon_boards":[{"position":0,"board_slug":"s","name":"S","rotation":null}]}])",
       "invalid type: null, expected i32 at line 1 column 97"},
      {R"([{"id":"a","name":"A","paragon_boards":[{"board_slug":"s","name":"S"}]}])",
       "missing field `position` at line 1 column 69"},
      {R"([{"id":"a","name":"A","paragon_boards":[{"position":5.0,"board_slug":"s","name":"S"}]}])",
       "invalid type: floating point `5.0`, expected i32 at line 1 column 55"},
      {R"([{"id":"a","name":"A","paragon_boards":[{"position":0,"name":"S"}]}])",
       "missing field `board_slug` at line 1 column 65"},
      {R"([{"id":"a","name":"A","paragon_boards":[{"position":0,"board_slug":"s"}]}])",
       "missing field `name` at line 1 column 71"},
      {R"([{"id":"a","name":"A","paragon_boards":[[0,"s","S",0,null,null,null,null,null,null,[{"id":"n","x":1}]]]}])",
       "missing field `y` at line 1 column 100"},
      {R"([{"id":"a","name":"A","paragon_boards":[[0,"s"]]}])",
       "invalid length 2, expected struct BuildParagonBoard with 11 elements at line 1 column 47"},
      {R"([["a"]])", "invalid length 1, expected struct WarlockBuild with 7 elements at line 1 column 6"},
      {R"([{"id":"a","name":"A","totals":[1,2,3]}])", "trailing characters at line 1 column 37"},
      {R"([{"id":"a","name":"A","paragon_boards":[{"position":2147483648,"board_slug":"s","name":"S"}]}])",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 62"},
      {R"({"id":"a","name":"A"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[] []", "trailing characters at line 1 column 4"},
  };
  for (const Refused& c : cases) {
    std::string path = dir.write("builds.json", c.text);
    auto r = load_builds(path);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), "parse builds " + path + ": " + c.cause) << c.text;
  }
}

}  // namespace
}  // namespace k7::paragon
