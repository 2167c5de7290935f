#include "board_track/geometry.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "board_track/patch_cut.h"
#include "util/cpu.h"
#include "util/numbers.h"

namespace k7::board_track {

using numbers::floor_i32;
using numbers::round_i32;
using numbers::trunc_i32;

namespace {

// Central-difference gradient magnitude; border pixels 0.
LumaImage edge_map(const LumaImage& g) {
  LumaImage e(g.width, g.height);
  if (g.width < 3 || g.height < 3) return e;
  for (std::uint32_t y = 1; y + 1 < g.height; ++y) {
    const float* up = g.row(y - 1);
    const float* mid = g.row(y);
    const float* down = g.row(y + 1);
    float* out = e.row(y);
    for (std::uint32_t x = 1; x + 1 < g.width; ++x) {
      const float gx = mid[x + 1] - mid[x - 1];
      const float gy = down[x] - up[x];
      out[x] = std::sqrt(gx * gx + gy * gy);
    }
  }
  return e;
}

// Mean over the window [i - r, i + r] clipped to the line, for a line of n values `stride` apart.
void box_mean_line(const float* in, float* out, std::size_t n, std::size_t stride, std::int64_t r,
                   std::vector<double>& prefix) {
  prefix.assign(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + in[i * stride];
  for (std::int64_t i = 0; i < std::int64_t(n); ++i) {
    const std::int64_t lo = std::max<std::int64_t>(i - r, 0);
    const std::int64_t hi = std::min<std::int64_t>(i + r, std::int64_t(n) - 1);
    out[std::size_t(i) * stride] =
        float((prefix[std::size_t(hi + 1)] - prefix[std::size_t(lo)]) / double(hi - lo + 1));
  }
}

std::vector<float> box_mean(std::span<const float> in, std::int64_t r) {
  std::vector<float> out(in.size());
  std::vector<double> prefix;
  box_mean_line(in.data(), out.data(), in.size(), 1, r, prefix);
  return out;
}

// Dot product of float rows in double precision: element i goes to lane i % 4, the lanes are added at the
// end, (0 + 1) + (2 + 3). (Four-lane vectors: the same sums in the same order on every instruction set; the
// AVX2 build of the loop only does them four at a time.)
[[gnu::always_inline]] inline double dot_lanes(const float* a, const float* b, std::size_t n) {
  using D4 = double __attribute__((vector_size(32)));
  D4 acc{};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    acc += D4{a[i], a[i + 1], a[i + 2], a[i + 3]} * D4{b[i], b[i + 1], b[i + 2], b[i + 3]};
  for (; i < n; ++i) acc[0] += double(a[i]) * b[i];
  return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

double dot_portable(const float* a, const float* b, std::size_t n) {
  return dot_lanes(a, b, n);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] double dot_avx2(const float* a, const float* b, std::size_t n) {
  return dot_lanes(a, b, n);
}

double dot(const float* a, const float* b, std::size_t n) {
  return cpu::has_avx2() ? dot_avx2(a, b, n) : dot_portable(a, b, n);
}
#else
double dot(const float* a, const float* b, std::size_t n) {
  return dot_portable(a, b, n);
}
#endif

struct PeakPair {
  std::size_t first = 0;
  std::size_t second = 0;
};

// Among peak pairs about a board width apart whose values both reach the threshold, the one whose weaker
// value is highest (the first such pair on ties). (A lone strong edge paired with a faint line of the
// background would measure a board where there is none.)
std::optional<PeakPair> pair_rule(const std::vector<ProfilePeak>& peaks, float pitch, float threshold) {
  std::optional<PeakPair> best;
  float best_weak = 0;
  const float lo = 20.4f * pitch, hi = 22.8f * pitch;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    for (std::size_t j = i + 1; j < peaks.size(); ++j) {
      const float dist = float(peaks[j].position - peaks[i].position);
      if (!(dist >= lo && dist <= hi)) continue;
      if (!(std::min(peaks[i].value, peaks[j].value) >= threshold)) continue;
      const float weak = std::min(peaks[i].value, peaks[j].value);
      if (!best || weak > best_weak) {
        best = PeakPair{peaks[i].position, peaks[j].position};
        best_weak = weak;
      }
    }
  }
  return best;
}

inline int redness(const std::uint8_t* p) {
  return std::max(0, int(p[0]) - std::max(int(p[1]), int(p[2])));
}

struct Band {
  std::int32_t x0, x1, y0, y1;
};

// The middle of the frame, where the board's edges are measured.
Band measurement_band(std::int32_t w, std::int32_t h) {
  return {trunc_i32(0.26 * w), trunc_i32(0.96 * w), trunc_i32(0.16 * h), trunc_i32(0.92 * h)};
}

// Mean vertical gradient of the rows y0 <= y < y1 across the columns x0 <= x < x1, indexed from y0; the first
// and last rows of the image have none and stay 0.
std::vector<float> row_edge_profile(const LumaImage& g, std::int32_t x0, std::int32_t x1, std::int32_t y0,
                                    std::int32_t y1) {
  std::vector<float> profile(std::size_t(y1 - y0), 0.0f);
  for (std::int32_t y = std::max(y0, 1); y < std::min(std::int32_t(g.height) - 1, y1); ++y) {
    const float* up = g.row(std::uint32_t(y - 1));
    const float* down = g.row(std::uint32_t(y + 1));
    double sum = 0;
    for (std::int32_t x = x0; x < x1; ++x) sum += std::abs(down[x] - up[x]);
    profile[std::size_t(y - y0)] = float(sum / (x1 - x0));
  }
  return profile;
}

// Mean horizontal gradient of the columns x0 <= x < x1 across the rows y0 <= y < y1, indexed from x0; the
// first and last columns of the image have none and stay 0.
std::vector<float> column_edge_profile(const LumaImage& g, std::int32_t x0, std::int32_t x1, std::int32_t y0,
                                       std::int32_t y1) {
  std::vector<double> sums(std::size_t(x1 - x0), 0.0);
  const std::int32_t xa = std::max(x0, 1), xb = std::min(std::int32_t(g.width) - 1, x1);
  for (std::int32_t y = y0; y < y1; ++y) {
    const float* row = g.row(std::uint32_t(y));
    for (std::int32_t x = xa; x < xb; ++x) sums[std::size_t(x - x0)] += std::abs(row[x + 1] - row[x - 1]);
  }
  std::vector<float> profile(std::size_t(x1 - x0), 0.0f);
  for (std::int32_t x = xa; x < xb; ++x)
    profile[std::size_t(x - x0)] = float(sums[std::size_t(x - x0)] / (y1 - y0));
  return profile;
}

// The board's far edge from a lone red column peak: the window just outside the peak holds no comparable red
// and the completed span's far end lies outside the band.
std::optional<std::pair<float, float>> red_single_edge(const std::vector<float>& cr,
                                                       std::vector<ProfilePeak> peaks, float threshold,
                                                       float p, std::int32_t px, const Band& band) {
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const ProfilePeak& a, const ProfilePeak& b) { return a.value > b.value; });
  const std::int64_t gap_lo = floor_i32(0.5 * p), gap_hi = floor_i32(1.4 * p);
  for (const ProfilePeak& peak : peaks) {
    if (!(peak.value >= threshold)) continue;
    const std::int64_t k = std::int64_t(peak.position);
    const std::int64_t x = band.x0 + k;
    const std::int64_t lo = x > px ? k + gap_lo : k - gap_hi;
    const std::int64_t hi = x > px ? k + gap_hi : k - gap_lo;
    if (lo < 0 || hi >= std::int64_t(cr.size()) || lo > hi) continue;
    const float window_max = *std::max_element(cr.begin() + lo, cr.begin() + hi + 1);
    if (!(window_max < 0.4f * peak.value)) continue;
    const float width = 20.92f * p;
    const std::pair<float, float> span =
        x <= px ? std::pair{float(x), float(x) + width} : std::pair{float(x) - width, float(x)};
    const float far_end = x <= px ? span.second : span.first;
    if (far_end < float(band.x0) || far_end >= float(band.x1)) return span;
  }
  return std::nullopt;
}

// The board's vertical centre from the red strip just inside its right edge: one clear maximum of the strip's
// smoothed redness.
std::optional<std::pair<float, float>> red_strip_centre(const image::Rgba8& frame, float x_end, float p,
                                                        const Band& band) {
  const std::int64_t sx0 = floor_i32(std::max(double(x_end) - 1.5 * p, 0.0));
  const std::int64_t sx1 = floor_i32(std::max(double(x_end) - 0.55 * p, 0.0));
  if (sx1 > std::int64_t(frame.width) || sx1 - sx0 <= 2) return std::nullopt;
  std::vector<float> profile;
  for (std::int32_t y = band.y0; y < band.y1; ++y) {
    double sum = 0;
    for (std::int64_t x = sx0; x < sx1; ++x) sum += redness(frame.at(std::uint32_t(x), std::uint32_t(y)));
    profile.push_back(float(sum / double(sx1 - sx0)));
  }
  const std::vector<float> smooth = box_mean(profile, std::max(floor_i32(0.35 * p), 3));
  const std::size_t n = smooth.size();
  if (n == 0) return std::nullopt;
  const std::size_t m = std::size_t(std::max_element(smooth.begin(), smooth.end()) - smooth.begin());
  const float top = smooth[m];
  std::vector<float> sorted = smooth;
  std::sort(sorted.begin(), sorted.end());
  const float median = sorted[n / 2];
  std::optional<float> second;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (smooth[i] < smooth[i - 1] || smooth[i] < smooth[i + 1]) continue;
    if (std::abs(double(i) - double(m)) < 1.5 * p) continue;
    if (!second || smooth[i] > *second) second = smooth[i];
  }
  const float d = std::max(median, 1e-6f);
  if (!(top >= 1.6f * d)) return std::nullopt;
  if (second && !((*second - median) / std::max(top - median, 1e-6f) < 0.7f)) return std::nullopt;
  const float centre = float(band.y0) + float(m);
  return std::pair{centre - 10.46f * p, centre + 10.46f * p};
}

bool inside(float v, float lo, float hi) {
  return v >= lo && v <= hi;
}

}  // namespace

float percentile_98(std::span<const float> values) {
  if (values.empty()) return 0.0f;
  std::vector<float> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted[std::size_t(std::lround(double(sorted.size() - 1) * 0.98))];
}

std::vector<ProfilePeak> pick_profile_peaks(std::span<const float> profile, float threshold,
                                            std::size_t min_separation) {
  std::vector<ProfilePeak> peaks;
  for (std::size_t i = 2; i + 2 < profile.size(); ++i) {
    const float v = profile[i];
    if (!(v >= threshold && v >= profile[i - 2] && v >= profile[i - 1] && v >= profile[i + 1] &&
          v >= profile[i + 2]))
      continue;
    if (!peaks.empty() && i - peaks.back().position < min_separation) {
      if (v > peaks.back().value) peaks.back() = {i, v};
    } else {
      peaks.push_back({i, v});
    }
  }
  return peaks;
}

HubEstimate locate_hub_in_frame(const image::Rgba8& frame) {
  LumaImage g = frame_to_luma(frame);
  std::int32_t n = 1;
  while (std::min(g.width, g.height) >= 281) {
    g = downsample_half(g);
    n *= 2;
  }
  HubEstimate out;
  if (g.width < 8 || g.height < 8) {
    out.peak_x = out.hub_x = std::int32_t(frame.width / 2);
    out.peak_y = out.hub_y = std::int32_t(frame.height / 2);
    return out;
  }
  const std::int32_t w = std::int32_t(g.width), h = std::int32_t(g.height);
  const std::int32_t c0 = trunc_i32(0.26 * w), c1 = trunc_i32(0.96 * w);
  const std::int32_t r0 = trunc_i32(0.16 * h), r1 = trunc_i32(0.92 * h);
  LumaImage e = edge_map(g);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      if (x < c0 || x >= c1 || y < r0 || y >= r1) e.row(std::uint32_t(y))[x] = 0.0f;

  // Box smoothing: along each row, then along each column.
  const std::int64_t r = std::max(trunc_i32(std::floor(0.05 * w)), 3);
  LumaImage rows(g.width, g.height), smooth(g.width, g.height);
  std::vector<double> prefix;
  for (std::uint32_t y = 0; y < g.height; ++y) box_mean_line(e.row(y), rows.row(y), g.width, 1, r, prefix);
  for (std::uint32_t x = 0; x < g.width; ++x)
    box_mean_line(rows.pixels.data() + x, smooth.pixels.data() + x, g.height, g.width, r, prefix);

  float best = -1.0f;
  std::int32_t bx = (c0 + c1) / 2, by = (r0 + r1) / 2;
  for (std::int32_t y = r0; y < r1; ++y)
    for (std::int32_t x = c0; x < c1; ++x)
      if (smooth.at(std::uint32_t(x), std::uint32_t(y)) > best) {
        best = smooth.at(std::uint32_t(x), std::uint32_t(y));
        bx = x;
        by = y;
      }

  // Region: 4-connected pixels of the search area at 30 % of the peak or more, grown from the peak.
  const float floor_value = 0.3f * best;
  std::vector<std::uint8_t> in_region(std::size_t(w) * std::size_t(h), 0);
  const auto index = [w](std::int32_t x, std::int32_t y) {
    return std::size_t(y) * std::size_t(w) + std::size_t(x);
  };
  std::deque<std::pair<std::int32_t, std::int32_t>> queue{{bx, by}};
  in_region[index(bx, by)] = 1;
  std::int32_t min_x = bx, max_x = bx, min_y = by, max_y = by;
  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
    constexpr std::int32_t kSteps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& step : kSteps) {
      const std::int32_t nx = x + step[0], ny = y + step[1];
      if (nx < c0 || nx >= c1 || ny < r0 || ny >= r1 || in_region[index(nx, ny)]) continue;
      if (!(smooth.at(std::uint32_t(nx), std::uint32_t(ny)) >= floor_value)) continue;
      in_region[index(nx, ny)] = 1;
      queue.emplace_back(nx, ny);
    }
  }

  const bool at_left = min_x == c0, at_right = max_x == c1 - 1;
  const std::int32_t box_rows = max_y - min_y + 1;
  double hub_col = (min_x + max_x) / 2.0;
  if (at_left != at_right) {
    const std::int32_t edge = at_left ? c0 : c1 - 1;
    std::int64_t count = 0;
    for (std::int32_t y = min_y; y <= max_y; ++y) count += in_region[index(edge, y)];
    out.partial = count * 100 >= 55 * std::int64_t(box_rows);
    double weight = 0, moment = 0;
    for (std::int32_t y = min_y; y <= max_y; ++y)
      for (std::int32_t x = min_x; x <= max_x; ++x)
        if (in_region[index(x, y)]) {
          const double v = smooth.at(std::uint32_t(x), std::uint32_t(y));
          weight += v;
          moment += v * x;
        }
    if (weight != 0.0) hub_col = moment / weight;
  }
  out.peak_x = n / 2 + n * bx;
  out.peak_y = n / 2 + n * by;
  out.strength = best;
  out.hub_x = round_i32(n * hub_col + 0.5 * n);
  out.hub_y = round_i32(0.5 * n + n * (min_y + max_y) / 2.0);
  out.region_width = n * (max_x - min_x + 1);
  out.region_height = n * box_rows;
  return out;
}

namespace {

// The halved patch's edge map less its mean, with its energy (at least 1), as the pitch measurement uses it.
struct PitchEdges {
  LumaImage e;
  double energy = 1;
};

PitchEdges pitch_edges(const LumaImage& half) {
  PitchEdges out{edge_map(half), 0.0};
  double sum = 0;
  for (float v : out.e.pixels) sum += v;
  const float mean = float(sum / double(out.e.pixels.size()));
  for (float& v : out.e.pixels) {
    v -= mean;
    out.energy += double(v) * v;
  }
  out.energy = std::max(out.energy, 1.0);
  return out;
}

// Normalised autocorrelation of the edge map at lag d along rows (horizontal) or columns.
double lag_correlation(const PitchEdges& pe, std::int32_t d, bool horizontal) {
  const LumaImage& e = pe.e;
  const std::int32_t w = std::int32_t(e.width), h = std::int32_t(e.height);
  double acc = 0;
  if (horizontal) {
    if (d >= w) return 0.0;
    for (std::int32_t y = 0; y < h; ++y) {
      const float* row = e.row(std::uint32_t(y));
      acc += dot(row, row + d, std::size_t(w - d));
    }
  } else {
    for (std::int32_t y = 0; y + d < h; ++y)
      acc += dot(e.row(std::uint32_t(y)), e.row(std::uint32_t(y + d)), std::size_t(w));
  }
  return acc / pe.energy;
}

// The fractional lag of the best whole lag i: the vertex of the parabola through it and its two neighbours
// (none at either end of the range), within half a lag.
double refined_lag(const std::vector<double>& a, std::size_t i) {
  if (i == 0 || i + 1 >= a.size()) return double(i);
  const double curvature = a[i - 1] - 2.0 * a[i] + a[i + 1];
  if (!(curvature < 0.0)) return double(i);
  return double(i) + std::clamp(0.5 * (a[i - 1] - a[i + 1]) / curvature, -0.5, 0.5);
}

struct PitchMeasurement {
  GridPitch grid;
  PitchEdges edges;
  std::int32_t dx = 0, dy = 0;  // the best whole lags, halved pixels
};

// The pitch is read to a fraction of a pixel (a parabola through the autocorrelation's peak and its two
// neighbours): whole halved-pixel lags read a pitch of 39.07 px as 38 across and 40 down at 2560 x 1440, and
// the front end then kept a second, vertical cell size.
PitchMeasurement measure_pitch(const LumaImage& patch, float smallest_pitch, float largest_pitch) {
  PitchMeasurement out;
  const LumaImage half = downsample_half(patch);
  if (half.width <= 47 || half.height <= 47) return out;
  out.edges = pitch_edges(half);
  const std::int32_t w = std::int32_t(half.width), h = std::int32_t(half.height);
  const std::int32_t lo = std::max(floor_i32(double(smallest_pitch) / 2.0), 8);
  const std::int32_t hi = std::min(std::min(w, h) / 2 - 1, floor_i32(double(largest_pitch) / 2.0));
  if (std::int64_t(lo) + 4 >= hi) return out;

  const std::size_t lags = std::size_t(hi - lo + 1);
  std::vector<double> ax(lags), ay(lags);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, 2 * lags),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t k = range.begin(); k != range.end(); ++k) {
                        const std::int32_t d = lo + std::int32_t(k % lags);
                        if (k < lags)
                          ax[k] = lag_correlation(out.edges, d, true);
                        else
                          ay[k - lags] = lag_correlation(out.edges, d, false);
                      }
                    });
  const std::size_t bx = std::size_t(std::max_element(ax.begin(), ax.end()) - ax.begin());
  const std::size_t by = std::size_t(std::max_element(ay.begin(), ay.end()) - ay.begin());
  out.dx = lo + std::int32_t(bx);
  out.dy = lo + std::int32_t(by);
  GridPitch& g = out.grid;
  g.strength = float(std::min(ax[bx], ay[by]));
  // Periods to a fraction of a pixel: the whole lags pick the peak, its neighbours place it between them.
  g.pitch_x = float(2.0 * (lo + refined_lag(ax, bx)));
  g.pitch_y = float(2.0 * (lo + refined_lag(ay, by)));
  g.pitch = (g.pitch_x + g.pitch_y) / 2.0f;
  g.found = g.strength >= 0.22f && std::abs(out.dx - out.dy) <= 0.12 * std::max(out.dx, out.dy);
  return out;
}

// A lattice at a fraction (a half … a fifth) of the measured period correlates more strongly at that fraction
// of the lag than at the lag (a shorter shift, more overlap); a lattice at the measured period less (its
// nodes fall between nodes there). The lag range can leave out the true period of a zoomed-out board, and the
// autocorrelation then peaks at a multiple of it (the one nearest a whole number of halved pixels): such a
// pitch is divided, by the largest divisor that holds in both axes, and refined around the shorter lags.
GridPitch undivided_pitch(const PitchMeasurement& m) {
  GridPitch out = m.grid;
  const std::int32_t lags[2] = {m.dx, m.dy};
  for (const std::int32_t divisor : {2, 3}) {
    double period[2] = {0, 0};
    bool shorter = true;
    for (int axis = 0; axis < 2 && shorter; ++axis) {
      const std::int32_t d = lags[axis], part = (d + divisor / 2) / divisor;
      if (part < 3) {
        shorter = false;
        break;
      }
      const double full = lag_correlation(m.edges, d, axis == 0);
      std::vector<double> a;
      for (std::int32_t k = part - 2; k <= part + 2; ++k) a.push_back(lag_correlation(m.edges, k, axis == 0));
      const std::size_t best = std::size_t(std::max_element(a.begin() + 1, a.end() - 1) - a.begin());
      shorter = full > 0.0 && a[best] > full;
      period[axis] = 2.0 * (part - 2 + refined_lag(a, best));
    }
    if (!shorter) continue;
    out.pitch_x = float(period[0]);
    out.pitch_y = float(period[1]);
    out.pitch = (out.pitch_x + out.pitch_y) / 2.0f;
    return out;
  }
  return out;
}

}  // namespace

GridPitch measure_grid_pitch(const LumaImage& patch, float smallest_pitch, float largest_pitch) {
  return measure_pitch(patch, smallest_pitch, largest_pitch).grid;
}

namespace {

// The bucket (0 … buckets − 1) of the patch's brightest lines, folded by a period of any length cut into
// `buckets` equal buckets: line i falls in the bucket whose start (bucket × period / buckets) lies nearest
// (i mod period), past the last bucket's middle in bucket 0. With a whole period cut into as many buckets,
// line i falls in bucket i mod period.
std::uint32_t fold_phase_bucket(double period, std::uint32_t buckets, const LumaImage& patch,
                                ProfileAxis axis) {
  if (buckets <= 1) return 0;
  // Each line's sum goes to its bucket as its rank among all the lines' sums (ties share their mean rank);
  // the bucket with the highest mean rank wins. (In the mean of the sums themselves, a few bright lines off
  // the grid, such as the board's borders half a cell from its nodes, outweighed a grid of faint lines and
  // sparse nodes.)
  const bool columns = axis == ProfileAxis::columns;
  const std::uint32_t lines = columns ? patch.width : patch.height;
  std::vector<double> line_sums(lines, 0.0);
  if (columns) {
    for (std::uint32_t y = 0; y < patch.height; ++y) {
      const float* row = patch.row(y);
      for (std::uint32_t x = 0; x < patch.width; ++x) line_sums[x] += row[x];
    }
  } else {
    for (std::uint32_t y = 0; y < patch.height; ++y) {
      const float* row = patch.row(y);
      double s = 0;
      for (std::uint32_t x = 0; x < patch.width; ++x) s += row[x];
      line_sums[y] = s;
    }
  }
  std::vector<std::uint32_t> order(lines);
  for (std::uint32_t i = 0; i < lines; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return line_sums[a] < line_sums[b]; });
  std::vector<double> rank(lines, 0.0);
  for (std::uint32_t i = 0; i < lines;) {
    std::uint32_t j = i;
    while (j + 1 < lines && line_sums[order[j + 1]] == line_sums[order[i]]) ++j;
    for (std::uint32_t k = i; k <= j; ++k) rank[order[k]] = (double(i) + double(j)) / 2.0;
    i = j + 1;
  }
  std::vector<double> sums(buckets, 0.0);
  std::vector<std::uint32_t> counts(buckets, 0);
  const double width = period / double(buckets);
  for (std::uint32_t i = 0; i < lines; ++i) {
    const std::uint32_t b = std::uint32_t(std::lround(std::fmod(double(i), period) / width)) % buckets;
    sums[b] += rank[i];
    counts[b] += 1;
  }
  std::uint32_t best = 0;
  double best_mean = -std::numeric_limits<double>::infinity();
  for (std::uint32_t b = 0; b < buckets; ++b) {
    if (counts[b] == 0) continue;
    const double mean = sums[b] / counts[b];
    if (mean > best_mean) {
      best_mean = mean;
      best = b;
    }
  }
  return best;
}

}  // namespace

std::uint32_t fold_profile_phase(std::uint32_t period, const LumaImage& patch, ProfileAxis axis) {
  return fold_phase_bucket(double(period), period, patch, axis);
}

GridPhase detect_grid_phase(const image::Rgba8& frame, std::int32_t hub_x, std::int32_t hub_y,
                            std::int32_t half_size) {
  GridPhase out;
  const std::optional<LumaPatch> patch = crop_luma_patch(frame, hub_x, hub_y, half_size, half_size);
  if (!patch || patch->image.width < 220 || patch->image.height < 220) return out;
  const float fw = float(frame.width);
  const PitchMeasurement m = measure_pitch(patch->image, std::max(0.011f * fw, 24.0f), 0.085f * fw);
  GridPitch grid = m.grid;
  if (grid.found) grid = undivided_pitch(m);
  if (!grid.found || std::round(grid.pitch) < 8.0f) return out;
  // Folded by the measured pitch itself (in as many buckets as it has whole pixels), not by the whole number
  // of pixels nearest it: a pitch 0.44 pixel longer than that number (70.56, a board zoomed 1.26 times) moves
  // each line 0.44 pixel along those buckets, 7 pixels over the patch's 16 lines, and spreads thin lines (the
  // starter board's row lines, 4 pixels wide, its hub half a cell from them) so far that the rows of its
  // nodes, 30 pixels wide, outrank them.
  const auto u = std::uint32_t(std::round(grid.pitch));
  const float bucket = grid.pitch / float(u);
  const float origin_x = patch->center_x - float(patch->image.width) / 2.0f +
                         bucket * float(fold_phase_bucket(grid.pitch, u, patch->image, ProfileAxis::columns));
  const float origin_y = patch->center_y - float(patch->image.height) / 2.0f +
                         bucket * float(fold_phase_bucket(grid.pitch, u, patch->image, ProfileAxis::rows));
  out.found = true;
  out.node_x = origin_x + std::round((patch->center_x - origin_x) / grid.pitch) * grid.pitch;
  out.node_y = origin_y + std::round((patch->center_y - origin_y) / grid.pitch) * grid.pitch;
  out.pitch = grid.pitch;
  out.pitch_x = grid.pitch_x;
  out.pitch_y = grid.pitch_y;
  out.strength = grid.strength;
  return out;
}

// The calibration's pitch applies to frames within 2 % of its width; on them, a pitch measured within 12 % of
// the one the scale implies bears the scale out. The patch's pitch is looked for from 16 px to 9 % of the
// frame's width.
constexpr double kSameFrameWidth = 0.02;
constexpr float kPitchAgreement = 0.12f;
constexpr float kSmallestCheckedPitch = 16.0f;
constexpr float kLargestCheckedPitchShare = 0.09f;

bool check_pitch_consistency(const LumaImage& patch, float expected_pitch, std::uint32_t calibration_width,
                             std::uint32_t current_width, float scale) {
  if (!(expected_pitch > 0.0f)) return false;
  if (calibration_width != 0 &&
      std::abs(double(current_width) - double(calibration_width)) > kSameFrameWidth * double(calibration_width))
    return false;
  const GridPitch grid =
      measure_grid_pitch(patch, kSmallestCheckedPitch, kLargestCheckedPitchShare * float(current_width));
  return grid.found && std::abs(grid.pitch / std::max(expected_pitch * scale, 1.0f) - 1.0f) <= kPitchAgreement;
}

BoardSpans calibrate_board_geometry(const image::Rgba8& frame, float pitch, std::int32_t peak_x,
                                    std::int32_t peak_y, std::int32_t region_width, bool is_starter) {
  return calibrate_board_geometry(frame, frame_to_luma(frame), pitch, peak_x, peak_y, region_width,
                                  is_starter);
}

BoardSpans calibrate_board_geometry(const image::Rgba8& frame, const LumaImage& g, float pitch,
                                    std::int32_t peak_x, std::int32_t peak_y, std::int32_t region_width,
                                    bool is_starter) {
  BoardSpans spans;
  const float p = pitch;
  if (!(p > 0.0f && std::isfinite(p)) || frame.width < 32 || frame.height < 32) return spans;
  const std::int32_t w = std::int32_t(frame.width), h = std::int32_t(frame.height);
  const Band band = measurement_band(w, h);
  const std::int32_t bw = band.x1 - band.x0, bh = band.y1 - band.y0;
  if (bw <= 4 || bh <= 4) return spans;
  const float bc = float(band.x0 + band.x1) / 2.0f, bm = float(band.y0 + band.y1) / 2.0f;

  // Edge profiles across the band: rows within it; columns over the frame's whole width, for a board wholly
  // in the frame but off its rest pose has a side edge beyond the band (at 1920 × 2064 the board at rest lies
  // only 1.5 cells inside the band on either side). Thresholds come from the band's part of each profile.
  const std::vector<float> rp = row_edge_profile(g, band.x0, band.x1, band.y0, band.y1);
  const std::vector<float> cp = column_edge_profile(g, 0, w, band.y0, band.y1);
  const float rq = percentile_98(rp);
  const float cq = percentile_98(std::span<const float>(cp).subspan(std::size_t(band.x0), std::size_t(bw)));
  const std::vector<ProfilePeak> row_peaks = pick_profile_peaks(rp, 0.22f * rq, 10);
  const std::vector<ProfilePeak> col_peaks = pick_profile_peaks(cp, 0.22f * cq, 10);

  if (const auto pair = pair_rule(row_peaks, p, 0.45f * rq)) {
    spans.y_found = true;
    spans.y_start = float(band.y0) + float(pair->first);
    spans.y_end = float(band.y0) + float(pair->second);
  }
  if (const auto pair = pair_rule(col_peaks, p, 0.45f * cq)) {
    spans.x_found = true;
    spans.x_start = float(pair->first);
    spans.x_end = float(pair->second);
  }

  // One edge from the other axis's width.
  const auto single_edge = [](const std::vector<ProfilePeak>& peaks, float threshold, std::int32_t start,
                              float size, std::int32_t hub) -> std::optional<std::pair<float, float>> {
    std::optional<std::pair<float, float>> best;
    float best_value = 0;
    for (const ProfilePeak& peak : peaks) {
      if (!(peak.value >= threshold)) continue;
      const float v = float(start) + float(peak.position);
      std::optional<std::pair<float, float>> candidate;
      if (v < float(hub) - 0.2f * size)
        candidate = std::pair{v, v + size};
      else if (v > float(hub) + 0.2f * size)
        candidate = std::pair{v - size, v};
      if (candidate && (!best || peak.value > best_value)) {
        best = candidate;
        best_value = peak.value;
      }
    }
    return best;
  };
  if (spans.x_found != spans.y_found) {
    if (spans.x_found) {
      if (const auto s = single_edge(row_peaks, 0.45f * rq, band.y0, spans.x_end - spans.x_start, peak_y)) {
        spans.y_found = true;
        std::tie(spans.y_start, spans.y_end) = *s;
      }
    } else if (const auto s = single_edge(col_peaks, 0.45f * cq, 0, spans.y_end - spans.y_start, peak_x)) {
      spans.x_found = true;
      std::tie(spans.x_start, spans.x_end) = *s;
    }
  }

  // Red fallback for the axes still missing.
  if (!spans.x_found || !spans.y_found) {
    const std::int64_t sep = std::max(floor_i32(0.3 * p), 10);
    const auto red_peaks = [&](const std::vector<float>& prof, float& stage) {
      const float q = percentile_98(prof);
      stage = std::max(0.5f * q, 3.0f);
      return pick_profile_peaks(prof, std::max(0.25f * q, 1.5f), std::size_t(sep));
    };
    const bool wide = double(region_width) / p >= 17.0;
    if (!spans.x_found) {
      std::vector<float> cr(std::size_t(bw), 0.0f);
      for (std::int32_t x = band.x0; x < band.x1; ++x) {
        double s = 0;
        for (std::int32_t y = band.y0; y < band.y1; ++y)
          s += redness(frame.at(std::uint32_t(x), std::uint32_t(y)));
        cr[std::size_t(x - band.x0)] = float(s / bh);
      }
      float stage = 0;
      const std::vector<ProfilePeak> peaks = red_peaks(cr, stage);
      std::optional<std::pair<float, float>> span;
      if (const auto pair = pair_rule(peaks, p, stage))
        span = std::pair{float(band.x0) + float(pair->first), float(band.x0) + float(pair->second)};
      else if (wide || is_starter)
        span = red_single_edge(cr, peaks, stage, p, peak_x, band);
      if (span) {
        spans.x_found = true;
        std::tie(spans.x_start, spans.x_end) = *span;
      }
    }
    if (!spans.y_found) {
      const std::int32_t y_end = std::min(trunc_i32(std::floor(0.975 * h)), h - 1);
      const std::int32_t skip0 = trunc_i32(std::floor(0.58 * w)), skip1 = trunc_i32(std::floor(0.685 * w));
      std::int64_t columns = 0;
      for (std::int32_t x = band.x0; x < band.x1; ++x) columns += (x < skip0 || x >= skip1) ? 1 : 0;
      columns = std::max<std::int64_t>(columns, 1);
      std::vector<float> rr(std::size_t(std::max(y_end - band.y0, 0)), 0.0f);
      for (std::int32_t y = band.y0; y < y_end; ++y) {
        double s = 0;
        for (std::int32_t x = band.x0; x < band.x1; ++x)
          if (x < skip0 || x >= skip1) s += redness(frame.at(std::uint32_t(x), std::uint32_t(y)));
        rr[std::size_t(y - band.y0)] = float(s / double(columns));
      }
      float stage = 0;
      const std::vector<ProfilePeak> peaks = red_peaks(rr, stage);
      std::optional<std::pair<float, float>> span;
      if (const auto pair = pair_rule(peaks, p, stage))
        span = std::pair{float(band.y0) + float(pair->first), float(band.y0) + float(pair->second)};
      else if (wide && spans.x_found)
        span = red_strip_centre(frame, spans.x_end, p, band);
      if (span) {
        spans.y_found = true;
        std::tie(spans.y_start, spans.y_end) = *span;
      }
    }
  }

  // Final check: a span holds the hub peak, or the other span does and this one is centred on the band.
  const bool x_has_peak = spans.x_found && inside(float(peak_x), spans.x_start, spans.x_end);
  const bool y_has_peak = spans.y_found && inside(float(peak_y), spans.y_start, spans.y_end);
  const bool x_ok = x_has_peak || (y_has_peak && spans.x_found &&
                                   std::abs((spans.x_start + spans.x_end) / 2.0f - bc) <= 2.0f * p);
  const bool y_ok = y_has_peak || (x_has_peak && spans.y_found &&
                                   std::abs((spans.y_start + spans.y_end) / 2.0f - bm) <= 2.0f * p);
  spans.x_found = x_ok;
  spans.y_found = y_ok;
  return spans;
}

BoardSpans check_board_spans(BoardSpans spans, const LumaImage& grey, const GridPhase& grid,
                             const HubEstimate& hub) {
  const std::int32_t w = std::int32_t(grey.width), h = std::int32_t(grey.height);
  if (w < 32 || h < 32) return BoardSpans{};
  const Band band = measurement_band(w, h);
  if (band.x1 - band.x0 <= 4 || band.y1 - band.y0 <= 4) return BoardSpans{};
  // Edge profiles as the spans are measured on, over the whole frame: rows across the band's columns, columns
  // across its rows.
  const std::vector<float> rows = row_edge_profile(grey, band.x0, band.x1, 0, h);
  const std::vector<float> columns = column_edge_profile(grey, 0, w, band.y0, band.y1);
  const auto band_p98 = [](const std::vector<float>& profile, std::int32_t lo, std::int32_t hi) {
    return percentile_98(std::span<const float>(profile).subspan(std::size_t(lo), std::size_t(hi - lo)));
  };
  const float row_threshold = 0.45f * band_p98(rows, band.y0, band.y1);
  const float column_threshold = 0.45f * band_p98(columns, band.x0, band.x1);

  const auto holds = [](float start, float end, float node, float pitch, float hub_at,
                        const std::vector<float>& profile, float threshold, std::int32_t lo, std::int32_t hi,
                        bool sides) {
    if (!(pitch > 0.0f)) return false;
    // The board's cells times the pitch, within half a cell.
    if (!(std::abs((end - start) / pitch - 21.0f) <= 0.5f)) return false;
    for (const float edge : {start, end}) {
      // Both edges half a cell from the grid's nodes (within 0.3 cell: the grid's phase is read to a pixel).
      const float cells = (edge - node) / pitch;
      if (!(std::abs(cells - std::floor(cells) - 0.5f) <= 0.3f)) return false;
      // Both edges seen in the frame, as strong as the edges the spans are taken from: an edge completed from
      // the board's size past the frame or on a line of the face is not measured.
      const std::int32_t at = numbers::round_i32(edge);
      float strongest = 0;
      for (std::int32_t i = std::max(at - 2, 0);
           i <= std::min<std::int32_t>(at + 2, std::int32_t(profile.size()) - 1); ++i)
        strongest = std::max(strongest, profile[std::size_t(i)]);
      // Beyond a cell outside the band the edges are searched in, an edge completed from the board's size
      // falls on whatever the frame shows there: it must be as strong as the band's strong edges.
      const bool outside = edge < float(lo) - pitch || edge > float(hi) + pitch;
      if (!(strongest >= (outside ? threshold / 0.45f : threshold))) return false;
      // Side edges at least half as strong as the strongest line within a cell of them: the board's red rule,
      // a line down the face 0.8 cell inside its right border and within the phase tolerance above, reads
      // about a third as strong as the border (two neighbouring boards' red rules, 21 cells apart, measured a
      // board 0.7 cell off).
      if (!sides) continue;
      const std::int32_t reach = std::max(numbers::round_i32(pitch), 3);
      float around = 0;
      for (std::int32_t i = std::max(at - reach, 0);
           i <= std::min<std::int32_t>(at + reach, std::int32_t(profile.size()) - 1); ++i)
        around = std::max(around, profile[std::size_t(i)]);
      if (!(strongest >= 0.5f * around)) return false;
    }
    // The hub well inside: the hub's glow or a node line next to it is no edge of the board.
    return hub_at - start >= 3.0f * pitch && end - hub_at >= 3.0f * pitch;
  };
  if (spans.x_found)
    spans.x_found = holds(spans.x_start, spans.x_end, grid.node_x, grid.pitch_x, float(hub.hub_x), columns,
                          column_threshold, band.x0, band.x1, true);
  if (spans.y_found)
    spans.y_found = holds(spans.y_start, spans.y_end, grid.node_y, grid.pitch_y, float(hub.hub_y), rows,
                          row_threshold, band.y0, band.y1, false);
  return spans;
}

std::optional<float> measure_face_middle(const LumaImage& grey, float pitch, std::int32_t hub_y) {
  const float p = pitch;
  if (!(p > 0.0f && std::isfinite(p)) || grey.width < 32 || grey.height < 32) return std::nullopt;
  const Band band = measurement_band(std::int32_t(grey.width), std::int32_t(grey.height));
  if (band.x1 - band.x0 <= 4 || band.y1 - band.y0 <= 4) return std::nullopt;
  const std::vector<float> rp = row_edge_profile(grey, band.x0, band.x1, band.y0, band.y1);
  const float rq = percentile_98(rp);
  const std::vector<ProfilePeak> peaks = pick_profile_peaks(rp, 0.45f * rq, 10);
  // The strongest edge at least 3 cells above the estimate and the strongest at least 3 cells below it.
  std::optional<ProfilePeak> above, below;
  for (const ProfilePeak& peak : peaks) {
    const float y = float(band.y0) + float(peak.position);
    if (y <= float(hub_y) - 3.0f * p && (!above || peak.value > above->value)) above = peak;
    if (y >= float(hub_y) + 3.0f * p && (!below || peak.value > below->value)) below = peak;
  }
  if (!above || !below) return std::nullopt;
  // The face's two edges are alike and stand out from the lines inside it; a line or the interface taken for
  // an edge (the edge outside the band) does not.
  if (!(std::min(above->value, below->value) >= 0.7f * std::max(above->value, below->value)))
    return std::nullopt;
  float inner = 0;
  for (const ProfilePeak& peak : peaks)
    if (peak.position > above->position && peak.position < below->position)
      inner = std::max(inner, peak.value);
  if (!(inner < 0.8f * std::min(above->value, below->value))) return std::nullopt;
  return float(band.y0) + (float(above->position) + float(below->position)) / 2.0f;
}

}  // namespace k7::board_track
