// Data paths that name no regular file (a FIFO, a device, a folder), as a user may give them: every command
// that reads one answers at once with its read error.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "json/json.h"
#include "paragon/temp_dir.h"

namespace k7::app::test {
namespace {

namespace fs = std::filesystem;
using k7::test::TempDir;

// A refusal takes microseconds; a command that waits or reads without end never answers.
constexpr auto kAnswerLimit = std::chrono::seconds(1);

// The reply of `name`, or the end of the test program when it does not answer in time: a thread stuck in an
// open or a read cannot be stopped.
CommandReply answer(AppFixture& f, std::string_view name, const std::string& args) {
  auto reply = std::make_shared<std::promise<CommandReply>>();
  std::future<CommandReply> replied = reply->get_future();
  std::thread([&f, reply, name = std::string(name), args] {
    reply->set_value(f.call(name, args).value_or(CommandReply{false, "not in the table"}));
  }).detach();
  if (replied.wait_for(kAnswerLimit) != std::future_status::ready) {
    fmt::print(stderr, "{} {} did not answer within {} s\n", name, args, kAnswerLimit.count());
    std::_Exit(1);
  }
  return replied.get();
}

std::string text(const fs::path& p) {
  return json::to_compact(p.string());
}

TEST(BadDataFiles, EveryReaderRefusesAtOnceWithItsReadError) {
  struct Kind {
    const char* name;
    void (*make)(const fs::path&);
    const char* cause;
  };
  const Kind kinds[] = {
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    AppFixture f;
    const fs::path bad = dir.path() / "bad.json", image = dir.path() / "bad.png";
    kind.make(bad);
    kind.make(image);
    fs::create_directories(dir.path() / "m");
    kind.make(dir.path() / "m" / "manifest.json");
    dir.write(
        "t/manifest.json",
        R"({"resolution":"","source_screenshot":"","source_dimensions":[8,8],"k7_screen":"","chrome_landmarks":[)"
        R"(["t","../bad.png",[8,8],[4,4],[0,0]]]})");
    dir.write(
        "empty/manifest.json",
        R"({"resolution":"","source_screenshot":"","source_dimensions":[8,8],"k7_screen":"","chrome_landmarks":[]})");
    const std::string cause = kind.cause;
    EXPECT_EQ(answer(f, "list_paragon_builds", R"({"buildsPath":)" + text(bad) + "}").body,
              "read builds " + bad.string() + ": " + cause);
    EXPECT_EQ(answer(f, "load_paragon_positions", R"({"path":)" + text(bad) + "}").body,
              "read paragon catalog " + bad.string() + ": " + cause);
    EXPECT_EQ(
        answer(f, "project_first_paragon_build",
               R"({"catalogPath":)" + text(bad) + R"(,"buildsPath":"x","frameWidth":1,"frameHeight":1})")
            .body,
        "read paragon catalog " + bad.string() + ": " + cause);
    EXPECT_EQ(answer(f, "load_chrome_manifest", R"({"manifestDir":)" + text(dir.path() / "m") + "}").body,
              "read manifest " + (dir.path() / "m" / "manifest.json").string() + ": " + cause);
    EXPECT_EQ(answer(f, "load_chrome_manifest", R"({"manifestDir":)" + text(dir.path() / "t") + "}").body,
              "open template " + (dir.path() / "t" / "../bad.png").string() + ": " + cause);
    ASSERT_TRUE(
        answer(f, "load_chrome_manifest", R"({"manifestDir":)" + text(dir.path() / "empty") + "}").ok);
    EXPECT_EQ(answer(f, "detect_from_file", R"({"imagePath":)" + text(image) + "}").body,
              "open " + image.string() + ": " + cause);
  }
}

}  // namespace
}  // namespace k7::app::test
