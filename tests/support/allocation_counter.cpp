/*
 * The replaced non-aligned forms of global operator new and delete go through allocate and
 * release, which put each block behind a header holding its requested size. allocate adds that
 * size to a process-wide byte total and, while a threshold is set, counts blocks at least that
 * large. release reads the size back from the header and subtracts it. The public functions read
 * the total and switch the counting on and off.
 */
#include "support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace k7::test {
namespace {

// Each block carries its size in front of it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> threshold{0};  // 0: not counting
std::atomic<std::size_t> counted{0};

void* allocate(std::size_t n) {
  // The header is alignof(max_align_t) bytes wide, so the pointer handed out keeps malloc's
  // alignment while the header's first bytes hold n.
  void* block = std::malloc(n + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = n;
  live += n;
  const std::size_t t = threshold.load(std::memory_order_relaxed);
  if (t != 0 && n >= t) ++counted;
  return static_cast<char*>(block) + kHeader;
}

void release(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  live -= *static_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

std::size_t live_allocated_bytes() {
  return live.load();
}

void start_counting(std::size_t min_bytes) {
  counted = 0;
  // A minimum of 0 becomes 1 because 0 in threshold means off; with 1, every allocation of one
  // byte or more counts.
  threshold = min_bytes == 0 ? 1 : min_bytes;
}

std::size_t stop_counting() {
  threshold = 0;
  return counted.load();
}

}  // namespace k7::test

void* operator new(std::size_t n) {
  return k7::test::allocate(n);
}
void* operator new[](std::size_t n) {
  return k7::test::allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return k7::test::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return k7::test::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  k7::test::release(p);
}
void operator delete[](void* p) noexcept {
  k7::test::release(p);
}
// The size comes from the block's header, so the sized forms ignore their size argument.
void operator delete(void* p, std::size_t) noexcept {
  k7::test::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  k7::test::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  k7::test::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  k7::test::release(p);
}
