/*
 * Computes correlation score maps. match_template_with fills a MatchJob with the image, the
 * template, summed-area tables of the image's values and squares, the template's energy and the
 * output buffer, then hands the job to a correlation kernel. Table storage comes from one
 * process-wide pool of Scratch leases. portable_kernel computes each placement's dot product
 * directly and passes each row to finish_row. available_kernels lists the portable kernel first
 * and the CPU-specific kernels after it, and match_template_into uses the last one in that list.
 */
#include "image/match.h"

#include "image/match_kernels.h"
#include "util/shared_pool.h"

namespace k7::image {
namespace detail {
namespace {

// Summed-area tables of values and squares in one pass, into reused storage.
void build_tables(const Gray8& image, std::vector<std::uint64_t>& sums, std::vector<std::uint64_t>& squares) {
  // The layout matches IntegralImage: row 0 and column 0 hold zeros, and entry (x, y) sits at
  // index y * (width + 1) + x.
  const std::size_t stride = std::size_t(image.width) + 1;
  sums.resize(stride * (image.height + 1));
  squares.resize(sums.size());
  std::fill(sums.begin(), sums.begin() + std::ptrdiff_t(stride), 0);
  std::fill(squares.begin(), squares.begin() + std::ptrdiff_t(stride), 0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.row(y);
    const std::size_t above = y * stride, here = above + stride;
    std::uint64_t run = 0, run_sq = 0;
    // Row 0 is zeroed above and column 0 of each row is zeroed here, so storage left over from a
    // larger image needs no clearing.
    sums[here] = squares[here] = 0;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint64_t v = src[x];
      run += v;
      run_sq += v * v;
      sums[here + x + 1] = sums[above + x + 1] + run;
      squares[here + x + 1] = squares[above + x + 1] + run_sq;
    }
  }
}

// Working storage kept between calls so that a poll's many small matches allocate nothing; shared by all
// threads, so that each worker thread that ever ran a match does not keep storage sized for the largest
// window of its own.
struct Scratch {
  std::vector<std::uint64_t> sums, squares;
  std::vector<std::uint32_t> kernel;
};

// This is a function-local static, created on first use and then shared by every caller.
SharedPool<Scratch>& scratch_pool() {
  static SharedPool<Scratch> pool;
  return pool;
}

}  // namespace

void portable_kernel(const MatchJob& job) {
  const Gray8& image = *job.image;
  const Gray8& templ = *job.templ;
  const std::uint32_t tw = templ.width, th = templ.height;
  // Each call handles rows [y0, y1) with its own dots buffer, so no two parallel ranges share that
  // buffer.
  parallel_rows(job.ny, std::size_t(job.nx) * tw * th, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<std::int64_t> dots(job.nx);
    for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = 0; x < job.nx; ++x) {
      std::uint64_t dot = 0;
      for (std::uint32_t j = 0; j < th; ++j) {
        const std::uint8_t* row = image.row(y + j) + x;
        const std::uint8_t* t = templ.row(j);
        // 32-bit partial sums over at most 32768 products of 255 * 255 cannot overflow.
        for (std::uint32_t i0 = 0; i0 < tw; i0 += 32768) {
          std::uint32_t part = 0;
          // i1 caps the last chunk at tw. For example, tw = 40000 gives the chunks 0..32767 and
          // 32768..39999.
          const std::uint32_t i1 = std::min(tw, i0 + 32768);
          for (std::uint32_t i = i0; i < i1; ++i) part += std::uint32_t(row[i]) * t[i];
          dot += part;
        }
      }
      dots[x] = std::int64_t(dot);
    }
    // Only raw dot products are computed here; this kernel reads neither the tables nor the
    // template energy held in the job.
    job.finish_row<0>(y, dots.data());
    }
  });
}

std::span<const NamedKernel> available_kernels() {
  static const std::vector<NamedKernel> all = [] {
    // Because the portable kernel comes first, back() is the last CPU kernel when there is one and
    // the portable kernel otherwise.
    std::vector<NamedKernel> k{{"portable", &portable_kernel}};
    for (const NamedKernel& c : cpu_kernels()) k.push_back(c);
    return k;
  }();
  return all;
}

void match_template_with(CorrelationKernel kernel, const Gray8& image, const Gray8& templ, ScoreMap& out) {
  // An empty template, or one wider or taller than the image, leaves `out` as an empty map, and no
  // scratch storage is taken.
  if (templ.empty() || image.width < templ.width || image.height < templ.height) {
    out.width = out.height = 0;
    out.values.clear();
    return;
  }
  // For example, a 100 x 80 image and a 20 x 10 template give 81 x 71 placements.
  out.width = image.width - templ.width + 1;
  out.height = image.height - templ.height + 1;
  out.values.resize(std::size_t(out.width) * out.height);

  // The lease holds one Scratch for the whole call, so no other match can use these tables until
  // the lease ends.
  const SharedPool<Scratch>::Lease lease = scratch_pool().take();
  Scratch& scratch = *lease;
  build_tables(image, scratch.sums, scratch.squares);
  std::uint64_t tt = 0;
  // tt is the sum of the squared template values; each pixel adds at most 255 squared, which is
  // 65025.
  for (std::uint8_t v : templ.pixels) tt += std::uint64_t(v) * v;

  MatchJob job;
  job.image = &image;
  job.templ = &templ;
  job.sums = scratch.sums.data();
  job.squares = scratch.squares.data();
  job.template_energy = double(tt);
  job.nx = out.width;
  job.ny = out.height;
  job.scores = out.values.data();
  job.scratch = &scratch.kernel;
  kernel(job);
}

}  // namespace detail

void match_template_into(const Gray8& image, const Gray8& templ, ScoreMap& out) {
  // The kernel is chosen once, on the first call, and every later call reuses it.
  static const detail::CorrelationKernel fastest = detail::available_kernels().back().run;
  detail::match_template_with(fastest, image, templ, out);
}

ScoreMap match_template(const Gray8& image, const Gray8& templ) {
  ScoreMap out;
  match_template_into(image, templ, out);
  return out;
}

}  // namespace k7::image
