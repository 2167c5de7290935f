#pragma once
// Runs work on several threads one after another, every thread staying alive until all have run (as worker
// threads do), and reports how many more bytes are allocated after each run than before the first.
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

#include "support/allocation_counter.h"

namespace k7::test {

template <class Work>
std::vector<std::ptrdiff_t> growth_over_threads(int threads, const Work& work) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::vector<std::thread> running;
  running.reserve(std::size_t(threads));
  std::vector<std::ptrdiff_t> growth;
  const std::size_t before = live_allocated_bytes();
  for (int i = 0; i < threads; ++i) {
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    running.emplace_back([&work, &ran, released] {
      work();
      ran.set_value();
      released.wait();
    });
    done.wait();
    growth.push_back(std::ptrdiff_t(live_allocated_bytes()) - std::ptrdiff_t(before));
  }
  release.set_value();
  for (std::thread& t : running) t.join();
  return growth;
}

}  // namespace k7::test
