#pragma once
// Counts what the program allocates through operator new (a test program that links allocation_counter.cpp
// replaces the global operator new and delete): the bytes alive now, and while recording, the allocations of
// at least a given size.
#include <cstddef>

namespace k7::test {

// Bytes allocated through operator new and not yet deleted, over all threads.
std::size_t live_allocated_bytes();

// Counts the allocations of at least `min_bytes` from now on, over all threads, until `stop_counting`.
void start_counting(std::size_t min_bytes);
// The number counted since `start_counting`.
std::size_t stop_counting();

}  // namespace k7::test
