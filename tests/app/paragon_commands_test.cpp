// The Paragon commands through the dispatcher, and through k7-cmd on the bundled sample data.
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "json/json.h"
#include "paragon/build_list.h"
#include "paragon/projection.h"
#include "paragon/temp_dir.h"

namespace k7::app::test {
namespace {

using k7::test::TempDir;

// Board keys are in b, a, e order. The summary is expected to list the names sorted (Alpha, Beta,
// Empty), and boards_with_nodes is 2 because Empty has no known nodes.
constexpr const char* kCatalog = R"({"grid_size":21,"board_count":2,"total_known_nodes":3,"boards":{
  "b":{"name":"Beta","known_node_count":1,"bounds":[0,0,0,0],"known_nodes":[{"id":"b1","x":10,"y":10}]},
  "a":{"name":"Alpha","known_node_count":2,"bounds":[0,0,0,0],"known_nodes":[{"id":"a1","x":10,"y":10},{"id":"a2","x":11,"y":10}]},
  "e":{"name":"Empty","known_node_count":0,"bounds":[0,0,0,0]}}})";

// "none" has no boards. "miss" names slug "A", which differs in case from the catalog key "a".
// "hit" allocates a2 at (11, 10) on board "a". The tiers are S, C and lowercase a.
constexpr const char* kBuilds = R"([
  {"id":"none","name":"No boards","tier":"S"},
  {"id":"miss","name":"Misses the catalog","tier":"C","paragon_boards":[{"position":0,"board_slug":"A","name":"A"}]},
  {"id":"hit","name":"Hits","tier":"a","warnings":["w"],"totals":{"paragon_points":120},
   "paragon_boards":[{"position":0,"board_slug":"a","name":"Board A","allocated_nodes":[["a2",11,10]]}]}
])";

// Members are set up in declaration order, so `dir` exists before the two writes. `missing` names
// a file that is never created.
struct Files {
  TempDir dir;
  std::string catalog = dir.write("warlock/paragon-positions.json", kCatalog);
  std::string builds = dir.write("warlock/builds.json", kBuilds);
  std::string missing = (dir.path() / "missing.json").string();
};

// Each value is written raw, so it must already be JSON text: strings go through json_text, and
// numbers are passed bare, such as "1920".
std::string args_of(std::initializer_list<std::pair<const char*, std::string>> members) {
  json::Writer w;
  w.begin_object();
  for (const auto& [key, raw] : members) {
    w.key(key);
    w.raw(raw);
  }
  w.end_object();
  return w.take();
}

// The Writer escapes the string, so a path with a NUL travels as JSON and reaches the command
// whole.
std::string json_text(std::string_view s) {
  json::Writer w;
  w.string(s);
  return w.take();
}

// `call` gives no reply for a name missing from the table. value_or then returns an empty reply,
// so the test records the failure and goes on.
CommandReply expect_reply(AppFixture& f, std::string_view name, const std::string& args) {
  auto reply = f.call(name, args);
  EXPECT_TRUE(reply.has_value()) << name;
  return reply.value_or(CommandReply{});
}

TEST(ParagonCommands, ListAndCatalogSummary) {
  AppFixture f;
  Files files;
  CommandReply list = expect_reply(f, "list_paragon_builds", args_of({{"buildsPath", json_text(files.builds)}}));
  ASSERT_TRUE(list.ok) << list.body;
  // The expected order is none, hit, miss (tier S, a, C), not file order. Missing warnings and
  // totals come out as [] and 0. "miss" has a board but no allocated_nodes, so its node count is
  // 0.
  EXPECT_EQ(list.body,
            R"([{"id":"none","name":"No boards","tier":"S","paragon_board_count":0,"allocated_node_count":0,)"
            R"("warnings":[],"paragon_points":0},)"
            R"({"id":"hit","name":"Hits","tier":"a","paragon_board_count":1,"allocated_node_count":1,)"
            R"("warnings":["w"],"paragon_points":120},)"
            R"({"id":"miss","name":"Misses the catalog","tier":"C","paragon_board_count":1,"allocated_node_count":0,)"
            R"("warnings":[],"paragon_points":0}])");
  std::string empty = files.dir.write("empty.json", "[]");
  EXPECT_EQ(expect_reply(f, "list_paragon_builds", args_of({{"buildsPath", json_text(empty)}})).body, "[]");
  // The catalog file holds an object, so decoding it as a builds array fails. The path is quoted
  // in the message.
  CommandReply not_array = expect_reply(f, "list_paragon_builds", args_of({{"buildsPath", json_text(files.catalog)}}));
  EXPECT_FALSE(not_array.ok);
  EXPECT_EQ(not_array.body,
            "parse builds " + files.catalog + ": invalid type: map, expected a sequence at line 1 column 0");

  CommandReply summary = expect_reply(f, "load_paragon_positions", args_of({{"path", json_text(files.catalog)}}));
  ASSERT_TRUE(summary.ok) << summary.body;
  EXPECT_EQ(summary.body,
            R"({"grid_size":21,"board_count":2,"total_known_nodes":3,"boards_with_nodes":2,)"
            R"("board_names":["Alpha","Beta","Empty"]})");
  CommandReply unreadable = expect_reply(f, "load_paragon_positions", args_of({{"path", json_text(files.missing)}}));
  EXPECT_FALSE(unreadable.ok);
  // Read failures give "read paragon catalog <path>: " followed by the system's error text.
  EXPECT_EQ(unreadable.body, "read paragon catalog " + files.missing + ": No such file or directory");
}

TEST(ParagonCommands, APathWithANulCharacterIsRefused) {
  AppFixture f;
  Files files;
  // Cut at the NUL, each path would name a file that reads well.
  const std::string catalog = files.catalog + std::string("\0zzz", 4);
  const std::string builds = files.builds + std::string("\0", 1);
  struct Case {
    const char* name;
    std::string args, error;
  };
  // Both projection cases pass the NUL path in only one argument. The error names whichever file
  // holds it, with the same prefix the single-file commands use.
  for (const Case& c : {
           Case{"load_paragon_positions", args_of({{"path", json_text(catalog)}}),
                "read paragon catalog " + catalog + ": path contains a NUL character"},
           Case{"list_paragon_builds", args_of({{"buildsPath", json_text(builds)}}),
                "read builds " + builds + ": path contains a NUL character"},
           Case{"project_first_paragon_build",
                args_of({{"catalogPath", json_text(catalog)},
                         {"buildsPath", json_text(files.builds)},
                         {"frameWidth", "1920"},
                         {"frameHeight", "1080"}}),
                "read paragon catalog " + catalog + ": path contains a NUL character"},
           Case{"project_first_paragon_build",
                args_of({{"catalogPath", json_text(files.catalog)},
                         {"buildsPath", json_text(builds)},
                         {"frameWidth", "1920"},
                         {"frameHeight", "1080"}}),
                "read builds " + builds + ": path contains a NUL character"},
       }) {
    CommandReply reply = expect_reply(f, c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.body, c.error) << c.args;
  }
}

TEST(ParagonCommands, ProjectionCommandsAndTheirFailures) {
  AppFixture f;
  Files files;
  // Every projection is asked for a 1920x1080 frame; only the files and the build id vary.
  auto project = [&](const std::string& catalog, const std::string& builds, const char* id) {
    return expect_reply(f, "project_paragon_build",
                        args_of({{"catalogPath", json_text(catalog)}, {"buildsPath", json_text(builds)},
                                 {"buildId", json_text(id)}, {"frameWidth", "1920"}, {"frameHeight", "1080"}}));
  };
  CommandReply hit = project(files.catalog, files.builds, "hit");
  ASSERT_TRUE(hit.ok) << hit.body;
  auto report = json::parse<paragon::ProjectionReport>(hit.body);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->build_id, "hit");
  // Two catalog markers are the two known nodes of board "a", the only board the build uses, not
  // the catalog's three. The one allocated marker is a2.
  EXPECT_EQ(report->catalog_marker_count, 2u);
  EXPECT_EQ(report->allocated_marker_count, 1u);

  struct Failure {
    CommandReply reply;
    std::string text;
  };
  for (const Failure& c : {
           // Build ids are compared by exact case: "Hit" does not find "hit". "miss" is found but
           // matches no catalog node because of its slug "A".
           Failure{project(files.catalog, files.builds, "Hit"), "build Hit not found"},
           Failure{project(files.catalog, files.builds, "miss"), "build miss did not match any catalog paragon nodes"},
           // The catalog is read first; the builds file is then not looked at.
           Failure{project(files.missing, files.missing, "hit"),
                   "read paragon catalog " + files.missing + ": No such file or directory"},
           Failure{project(files.catalog, files.missing, "hit"),
                   "read builds " + files.missing + ": No such file or directory"},
       }) {
    EXPECT_FALSE(c.reply.ok);
    EXPECT_EQ(c.reply.body, c.text);
  }

  // The first build in file order with boards is projected, even though it misses the catalog.
  std::string first_args = args_of({{"catalogPath", json_text(files.catalog)}, {"buildsPath", json_text(files.builds)},
                                    {"frameWidth", "1920"}, {"frameHeight", "1080"}});
  // In file order the builds are none, miss, hit. "miss" is the first with boards, so its failure
  // is returned and "hit" is not tried.
  CommandReply first = expect_reply(f, "project_first_paragon_build", first_args);
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.body, "build miss did not match any catalog paragon nodes");
  // A build without a paragon_boards member counts as having no boards.
  std::string no_boards = files.dir.write("no-boards.json", R"([{"id":"x","name":"X"}])");
  CommandReply none = expect_reply(f, "project_first_paragon_build",
                                   args_of({{"catalogPath", json_text(files.catalog)}, {"buildsPath", json_text(no_boards)},
                                            {"frameWidth", "1920"}, {"frameHeight", "1080"}}));
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.body, "no build with paragon boards found");
}

TEST(ParagonCommands, ArgumentsAreDecodedInTableOrderBeforeAnyFileIsRead) {
  AppFixture f;
  Files files;
  struct Case {
    const char* name;
    std::string args;
    std::string error;
  };
  // Both paths name the missing file. An argument error that comes back in place of the read error
  // shows that decoding stopped before any file was opened.
  const std::string paths = R"("catalogPath":")" + files.missing + R"(","buildsPath":")" + files.missing + R"(")";
  for (const Case& c : {
           // 1920.5 and -1 are refused as u32. The message always has the form "invalid args
           // `<key>` for command `<name>`: <decoder text>".
           Case{"project_paragon_build", "{" + paths + R"(,"buildId":"hit","frameWidth":1920.5,"frameHeight":1080})",
                "invalid args `frameWidth` for command `project_paragon_build`: "
                "invalid type: floating point `1920.5`, expected u32"},
           Case{"project_paragon_build", "{" + paths + R"(,"buildId":"hit","frameWidth":-1,"frameHeight":1080})",
                "invalid args `frameWidth` for command `project_paragon_build`: "
                "invalid value: integer `-1`, expected u32"},
           Case{"project_paragon_build", R"({"buildId":"hit"})",
                "invalid args `catalogPath` for command `project_paragon_build`: "
                "command project_paragon_build missing required key catalogPath"},
           Case{"project_first_paragon_build", "{" + paths + R"(,"frameWidth":1920})",
                "invalid args `frameHeight` for command `project_first_paragon_build`: "
                "command project_first_paragon_build missing required key frameHeight"},
           Case{"list_paragon_builds", R"({"buildsPath":7})",
                "invalid args `buildsPath` for command `list_paragon_builds`: "
                "invalid type: integer `7`, expected a string"},
           Case{"load_paragon_positions", R"({"path":null})",
                "invalid args `path` for command `load_paragon_positions`: invalid type: null, expected a string"},
           // With valid arguments the same call goes on to read the files.
           Case{"project_paragon_build", "{" + paths + R"(,"buildId":"hit","frameWidth":1920,"frameHeight":1080})",
                "read paragon catalog " + files.missing + ": No such file or directory"},
       }) {
    CommandReply reply = expect_reply(f, c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.body, c.error) << c.args;
  }
}

// k7-cmd as a process, on the bundled warlock data.
std::string run_k7_cmd(const std::string& name, const std::string& args, int& status) {
  // The args are wrapped in single quotes, so they must not contain a single quote themselves.
  std::string cmd = std::string(K7_CMD) + " " + name + " '" + args + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int raw = pclose(p);
  // The exit code is stored through `status`, or -1 when the child did not exit normally.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// The bundled warlock sample data, used by the two k7-cmd tests below.
const std::string kWarlock = std::string(K7_SOURCE_DIR) + "/data/game-data/warlock";

TEST(ParagonK7Cmd, ProjectsTheFirstSampleBuildInsideTheFrame) {
  int status = -1;
  std::string out = run_k7_cmd("project_first_paragon_build",
                               args_of({{"catalogPath", json_text(kWarlock + "/paragon-positions.json")},
                                        {"buildsPath", json_text(kWarlock + "/builds.json")},
                                        {"frameWidth", "1920"}, {"frameHeight", "1080"}}),
                               status);
  ASSERT_EQ(status, 0) << out;
  auto report = json::parse<paragon::ProjectionReport>(out);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->build_id, "warlock-gloam-chorus");  // first in file order with boards, not first in tier order
  ASSERT_FALSE(report->markers.empty());
  EXPECT_GT(report->allocated_marker_count, 100u);
  for (const paragon::ProjectedMarker& m : report->markers) {
    // Every marker is expected at least 72 pixels inside each edge of the 1920x1080 frame.
    EXPECT_TRUE(m.x >= 72 && m.x <= 1920 - 72 && m.y >= 72 && m.y <= 1080 - 72) << m.node_id << " " << m.x << "," << m.y;
  }
}

TEST(ParagonK7Cmd, ListsTheSampleBuildsInTierOrder) {
  int status = -1;
  std::string out =
      run_k7_cmd("list_paragon_builds", args_of({{"buildsPath", json_text(kWarlock + "/builds.json")}}), status);
  ASSERT_EQ(status, 0) << out;
  auto list = json::parse<std::vector<paragon::BuildSummary>>(out);
  ASSERT_TRUE(list.has_value()) << list.error();
  std::vector<std::string> ids;
  for (const paragon::BuildSummary& s : *list) ids.push_back(s.id);
  // The expected order follows tier, unlike the projection test above, which takes the first build
  // in file order.
  EXPECT_EQ(ids, (std::vector<std::string>{"warlock-ninefold-hex", "warlock-gloam-chorus", "warlock-quiet-meridian",
                                           "warlock-ashen-tithe-leveling", "warlock-pale-sigil-draft"}));
}

}  // namespace
}  // namespace k7::app::test
