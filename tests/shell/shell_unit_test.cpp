// The overlay's pieces that need no display: accelerator reading, the opener's link check, the setup hook's
// learned-anchors folder, when a page whose web process ended is loaded again.
#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/learned_anchors_setup.h"
#include "bin/k7-overlay/overlay_app.h"
#include "platform/fake/fake_basics.h"
#include "platform/gtk/opener.h"
#include "platform/x11_hotkeys/accelerator.h"
#include "support/x11_test_support.h"

namespace k7 {
namespace {

namespace fs = std::filesystem;
using platform::x11::Accelerator;
using platform::x11::parse_accelerator;

// The table shows the mapping: a hardware count of 0 gives 2, a count of 1 gives 1, and every
// count from 2 up to 32 gives 2.
TEST(PollThreads, TwoOrTheOneThreadOfTheMachine) {
  const std::pair<unsigned, std::size_t> cases[] = {{0, 2}, {1, 1}, {2, 2}, {3, 2}, {8, 2}, {32, 2}};
  for (const auto& [hardware, threads] : cases)
    EXPECT_EQ(overlay::poll_threads(hardware), threads) << hardware;
}

// The delay is five seconds minus the time since the last load, floored at zero. For example, 1200
// ms after the load leaves 3800 ms, and from 5000 ms on the reload is immediate.
TEST(PageReloadDelay, AtOnceButNeverSoonerThanFiveSecondsAfterTheLastLoad) {
  using std::chrono::milliseconds;
  // This is a fixed point an hour past the steady clock's epoch, so the cases need no real clock.
  const auto loaded = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  const std::pair<milliseconds, milliseconds> cases[] = {
      {milliseconds(0), milliseconds(5000)},    {milliseconds(1200), milliseconds(3800)},
      {milliseconds(4999), milliseconds(1)},    {milliseconds(5000), milliseconds(0)},
      {milliseconds(60000), milliseconds(0)}};
  for (const auto& [since, delay] : cases)
    EXPECT_EQ(platform::gtk::page_reload_delay(loaded, loaded + since), delay) << since.count();
}

TEST(MapLargeBlocks, AFrameSizedBlockIsMappedEvenAfterOneWasFreed) {
  overlay::map_large_blocks();
  // This is 15,851,520 bytes, the size of one 1920x2064 frame at four bytes a pixel.
  constexpr std::size_t kFrame = 1920 * 2064 * 4;
  const auto allocate = [] {
    void* p = std::malloc(kFrame);
    asm volatile("" : : "r"(p) : "memory");  // kept: the compiler may not drop the pair of calls
    return p;
  };
  std::free(allocate());  // by default this raises the threshold, and the next block would come from the heap
  // mallinfo2 is glibc's; hblkhd counts the bytes held in separately mapped blocks.
  const std::size_t mapped_before = mallinfo2().hblkhd;
  void* second = allocate();
  // The second frame-sized block must still be mapped, which shows that the earlier free did not
  // move the threshold above it.
  EXPECT_GE(mallinfo2().hblkhd, mapped_before + kFrame);
  std::free(second);
  EXPECT_EQ(mallinfo2().hblkhd, mapped_before);  // given back when freed
}

// Unlike a frame, a 4 MiB block stays with the heap, so the heap does not shrink when it is freed.
TEST(MapLargeBlocks, AFreedPollSizedBlockStaysWithTheHeapForTheNextPoll) {
  overlay::map_large_blocks();
  constexpr std::size_t kPatch = 4 << 20;  // below the mapped size: it comes from the heap's top
  const std::size_t heap_before = mallinfo2().arena;
  void* p = std::malloc(kPatch);
  asm volatile("" : : "r"(p) : "memory");
  // The block must have grown the heap's arena, or the check after the free would prove nothing.
  ASSERT_GE(mallinfo2().arena, heap_before + kPatch);
  const std::size_t heap_with_block = mallinfo2().arena;
  std::free(p);
  EXPECT_EQ(mallinfo2().arena, heap_with_block);  // kept, not given back to be faulted in again
}

TEST(StillWindow, TheFreePagesGoBackOnceForEachFrameOldEnough) {
  using overlay::Clock;
  // `frame` is exactly kStillWindowAfter old, so the cases show that this boundary already counts
  // as still.
  const Clock::time_point now = Clock::now(), frame = now - capture::kStillWindowAfter;
  const std::optional<Clock::time_point> none;
  const struct {
    std::optional<Clock::time_point> newest, given_back_for;
    bool due;
  } cases[] = {
      {none, none, false},                                     // no capture session
      {now - capture::kStillWindowAfter / 2, none, false},        // the game drew just now
      {frame, none, true},                                     // still for long enough
      {frame, frame, false},                                   // already given back for this frame
      {frame, frame - std::chrono::seconds(5), true},          // a later frame, still again
  };
  // Pages are due to go back only when there is a newest frame that is old enough and that is not
  // the one pages were last given back for.
  for (const auto& c : cases) EXPECT_EQ(overlay::give_back_due(c.newest, c.given_back_for, now), c.due);
}

TEST(StillWindow, TheHeapsGiveTheirFreePagesBack) {
  overlay::map_large_blocks();
  constexpr std::size_t kBuffer = 4 << 20;  // a search's buffer: below the mapped size, from the heap
  auto* freed = static_cast<char*>(std::malloc(kBuffer));
  auto* kept = static_cast<char*>(std::malloc(64 << 10));  // above it: the freed block is not the heap's top
  // Writing every byte makes the block's pages resident, so giving them back shows up as a drop in
  // resident size.
  std::memset(freed, 1, kBuffer);
  asm volatile("" : : "r"(freed), "r"(kept) : "memory");
  std::free(freed);
  const long before = x11_test::rss_kib(getpid());
  overlay::give_back_free_heap();
  // The resident size must fall by at least half the buffer, which is 2048 KiB.
  EXPECT_GE(before, x11_test::rss_kib(getpid()) + long(kBuffer / 2 / 1024)) << "resident before: " << before;
  std::free(kept);
}

// The cases show that modifiers match case-insensitively, CommandOrControl maps to ControlMask,
// letters give their lower-case keysym, and Super and DigitN map to Mod4Mask and the digit.
TEST(Accelerator, ReadsTheFrontEndsHotKeys) {
  const struct {
    const char* text;
    Accelerator want;
  } cases[] = {
      {"F7", {0, XK_F7}},
      {"F11", {0, XK_F11}},
      {"CommandOrControl+Alt+Shift+S", {ControlMask | Mod1Mask | ShiftMask, XK_s}},
      {"CommandOrControl+Alt+ArrowLeft", {ControlMask | Mod1Mask, XK_Left}},
      {"CommandOrControl+Shift+Q", {ControlMask | ShiftMask, XK_q}},
      {"ArrowUp", {0, XK_Up}},
      {"Enter", {0, XK_Return}},
      {"ctrl+alt+shift+k", {ControlMask | Mod1Mask | ShiftMask, XK_k}},
      {"Super+Digit3", {Mod4Mask, XK_3}},
  };
  for (const auto& c : cases) {
    auto got = parse_accelerator(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// Each error reads "invalid accelerator <text>: <reason>". Every part before the last is read as a
// modifier, so "F7+Ctrl" fails on F7; F25 and the zero-padded F07 are refused.
TEST(Accelerator, RefusesWhatItCannotRead) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "invalid accelerator : empty key name"},
      {"Ctrl+", "invalid accelerator Ctrl+: empty key name"},
      {"Ctrl+Nope", "invalid accelerator Ctrl+Nope: unknown key Nope"},
      {"Hyper+F7", "invalid accelerator Hyper+F7: unknown modifier Hyper"},
      {"F25", "invalid accelerator F25: unknown key F25"},
      {"F07", "invalid accelerator F07: unknown key F07"},
      {"F7+Ctrl", "invalid accelerator F7+Ctrl: unknown modifier F7"},
  };
  for (const auto& c : cases) {
    auto got = parse_accelerator(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error);
  }
}

// The scheme matches case-insensitively and only http(s), mailto and tel pass. Text without a
// scheme, or with a space or newline, is refused.
TEST(Opener, HandsOnOnlyWebMailAndTelephoneLinks) {
  const struct {
    const char* url;
    bool openable;
  } cases[] = {
      {"https://example.com/a?b=c", true},
      {"HTTP://example.com", true},
      {"mailto:a@example.com", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com/\n-x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::gtk::is_openable_url(c.url), c.openable) << c.url;
}

class LearnedAnchorsDir : public ::testing::Test {
 protected:
  // The process id in the name keeps concurrent test programs from sharing a folder; the
  // destructor removes it with everything inside.
  LearnedAnchorsDir() : dir_(fs::temp_directory_path() / ("k7-setup-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
  }
  ~LearnedAnchorsDir() override { fs::remove_all(dir_); }
  fs::path dir_;
  app::AppState state_;
  platform::fake::FakeAppControl app_;
};

TEST_F(LearnedAnchorsDir, IsCreatedAndStored) {
  app_.data_dir = dir_ / "app";
  // The folder is created under app_.data_dir, and its path is stored in state_ behind a lock.
  app::store_learned_anchors_dir(state_, app_);
  EXPECT_TRUE(fs::is_directory(dir_ / "app" / "learned-anchors"));
  EXPECT_EQ(*state_.learned_anchors_dir.lock(), dir_ / "app" / "learned-anchors");
}

TEST_F(LearnedAnchorsDir, IsStoredEvenWhenItCannotBeCreated) {
  fs::create_directories(dir_ / "app");
  // A plain file takes the folder's name, so the folder cannot be created there.
  std::ofstream(dir_ / "app" / "learned-anchors") << "a file in the way";
  app_.data_dir = dir_ / "app";
  app::store_learned_anchors_dir(state_, app_);
  // The path is stored anyway, even though the folder could not be created.
  EXPECT_EQ(*state_.learned_anchors_dir.lock(), dir_ / "app" / "learned-anchors");
}

// app_.data_dir is left unset here, so nothing is created and the stored optional stays empty.
TEST_F(LearnedAnchorsDir, StaysAbsentWithoutAnApplicationFolder) {
  app::store_learned_anchors_dir(state_, app_);
  EXPECT_FALSE(state_.learned_anchors_dir.lock()->has_value());
}

}  // namespace
}  // namespace k7
