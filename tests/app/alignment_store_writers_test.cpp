// The alignment store under writers in other processes: two k7-cmd sessions save into one store at once while
// this process reads it in a loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/alignment_store.h"
#include "paragon/temp_dir.h"

namespace k7::app::test {
namespace {

namespace fs = std::filesystem;
using k7::test::TempDir;

constexpr int kSavesPerWriter = 500;

// The session input of a writer: profiles <prefix>1 … <prefix>500, the n-th with offsetX n.
std::string save_lines(char prefix) {
  std::string lines;
  for (int n = 1; n <= kSavesPerWriter; ++n)
    lines += fmt::format(R"({{"cmd":"save_alignment","args":{{"profile":"{}{}","alignment":[{},2,3]}}}})"
                         "\n",
                         prefix, n, n);
  return lines;
}

TEST(AlignmentStoreWriters, TwoProcessesLoseNoAcknowledgedSaveAndAReaderNeverSeesAPartialStore) {
  TempDir dir;
  const fs::path store = dir.path() / K7_APP_IDENTIFIER / "alignments.json";
  // A store from the start, so that every read below must find a whole one.
  ASSERT_EQ(save_alignment_profiles(store, AlignmentStore{{{"seed", Alignment{}}}}), Status{});
  for (char prefix : {'A', 'B'}) dir.write(fmt::format("{}.in", prefix), save_lines(prefix));

  std::atomic<bool> done = false;
  int status = -1;
  std::thread writers([&] {
    const std::string d = dir.path().string();
    status = std::system(fmt::format("cd '{0}' && export XDG_CONFIG_HOME='{0}' && {{ {1} - <A.in >A.out & "
                                     "{1} - <B.in >B.out & wait; }}",
                                     d, K7_CMD)
                             .c_str());
    done = true;
  });
  int reads = 0, invalid = 0, without_seed = 0;
  std::string first_fault;
  while (!done) {
    Result<AlignmentStore> seen = read_alignment_store(store);
    ++reads;
    if (!seen) {
      if (invalid++ == 0) first_fault = seen.error();
    } else if (!seen->profiles.contains("seed")) {
      ++without_seed;
    }
  }
  writers.join();
  ASSERT_EQ(status, 0);
  EXPECT_EQ(invalid, 0) << "of " << reads << " reads; the first: " << first_fault;
  EXPECT_EQ(without_seed, 0) << "of " << reads << " reads";

  const AlignmentStore final_store = read_alignment_store(store).value();
  int acknowledged = 0, lost = 0;
  std::string first_failure, first_lost;
  for (char prefix : {'A', 'B'}) {
    std::ifstream replies(dir.path() / fmt::format("{}.out", prefix));
    std::string reply;
    for (int n = 1; std::getline(replies, reply); ++n) {
      const std::string profile = fmt::format("{}{}", prefix, n);
      if (reply != R"({"ok":null})") {
        if (first_failure.empty()) first_failure = profile + ": " + reply;
        continue;
      }
      ++acknowledged;
      const auto saved = final_store.profiles.find(profile);
      if (saved == final_store.profiles.end() || saved->second.offset_x != float(n)) {
        if (lost++ == 0) first_lost = profile;
      }
    }
  }
  EXPECT_EQ(acknowledged, 2 * kSavesPerWriter) << "the first failed save: " << first_failure;
  EXPECT_EQ(lost, 0) << "of " << acknowledged << " acknowledged saves; the first: " << first_lost;
  EXPECT_EQ(final_store.profiles.size(), std::size_t(2 * kSavesPerWriter + 1));
  // Nothing was taken for unreadable, and no temporary file is left.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(store.parent_path()))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"alignments.json", "alignments.json.lock", "learned-anchors"}));
}

}  // namespace
}  // namespace k7::app::test
