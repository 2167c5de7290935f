#pragma once
// How the patch matching's loops over rows share the worker threads (internal to the patch matching).
#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace k7::board_track::detail {

// Below this many pixels of work a loop stays on the calling thread: handing it to the pool costs more.
inline constexpr std::size_t kParallelWork = 65536;

// Runs body(begin, end) over [0, n): on worker threads when the work is large, else here. Callers keep their
// results per index and combine them in index order, so the threads never change a result.
template <class Body>
void for_rows(std::size_t n, std::size_t work, const Body& body) {
  if (work >= kParallelWork && n > 1)
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  else
    body(0, n);
}

}  // namespace k7::board_track::detail
