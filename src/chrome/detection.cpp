/*
 * Finds a manifest's landmarks in a frame and reports, for each, where it matched, how sure the
 * match is and where it was expected. Each frame becomes a gray plane for fixed landmarks and,
 * only when the manifest has board-locked ones, an orange plane; both convert tiles lazily as
 * searches view regions. A fixed landmark is matched around its scaled expected position. A
 * board-locked one is tried at several scales, first near a remembered centre and then in a wide
 * window, with a quarter-size coarse pass before a full-size refine. On live frames each landmark
 * keeps a memo of its last search, and a whole detection is reused for the same shared frame with
 * the same remembered centres.
 */
#include "chrome/detection.h"
#include "util/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "image/convert.h"
#include "image/match.h"
#include "image/resize.h"
#include "util/shared_pool.h"

namespace k7::chrome {
namespace {

using image::Gray8;

using numbers::trunc_i32;
using numbers::trunc_u32;
using numbers::trunc_u64;
// The sum is formed in 64 bits, so it cannot overflow before trunc_i32 brings it back to 32 bits.
std::int32_t saturating_add(std::int32_t a, std::int64_t b) { return trunc_i32(double(std::int64_t(a) + b)); }

// round(value * scale) in single precision, halves away from zero.
std::int32_t scaled_i32(std::int32_t value, float scale) { return trunc_i32(std::round(float(value) * scale)); }
std::uint32_t scaled_u32(std::uint32_t value, float scale) { return trunc_u32(std::round(float(value) * scale)); }
// The larger of `at_least` and round(base * scale). For example, margin(32, 48, 0.5) = max(32, 24)
// = 32, and margin(80, 200, 2) = max(80, 400) = 400.
std::uint32_t margin(std::uint32_t at_least, float base, float scale) {
  return std::uint32_t(std::max<std::int32_t>(std::int32_t(at_least), trunc_i32(std::round(base * scale))));
}

std::uint64_t pixel_sum(const Gray8& g) {
  std::uint64_t s = 0;
  for (std::uint8_t v : g.pixels) s += v;
  return s;
}

// ceil(A * (g * (M / max(A, 1)))) in single precision: the least window sum of a board-locked match.
std::uint64_t minimum_mass(const Gray8& templ, float g) {
  // Taking max(area, 1) keeps an empty template from dividing by zero. mass / area is the
  // template's mean pixel, and `g` is the fraction of that mean a window must reach. For example,
  // a 10x10 template summing to 5000 with g = 0.5 gives 100 * (0.5 * 50) = 2500.
  const float area = float(std::uint64_t(templ.width) * templ.height);
  const float mass = float(pixel_sum(templ));
  return trunc_u64(std::ceil(area * (g * (mass / std::max(area, 1.0f)))));
}

// A window of the image around a top-left guess, clipped to the frame (end exclusive).
struct Window {
  std::int64_t x0, y0, x1, y1;
  // The comparisons are strict, so the window must be at least one pixel larger than the template
  // on both axes. A 20-wide template in a 20-wide window is refused.
  bool holds(std::uint32_t tw, std::uint32_t th) const { return x1 > x0 + tw && y1 > y0 + th; }
  image::Rect rect() const {
    return {std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(x1 - x0), std::uint32_t(y1 - y0)};
  }
};

// For a template of tw x th.
Window window_around(std::int64_t x, std::int64_t y, std::uint32_t mx, std::uint32_t my, std::uint32_t tw,
                     std::uint32_t th, std::uint32_t W, std::uint32_t H) {
  // Spans (x - mx, y - my) to (x + mx + tw, y + my + th), clipped to the frame. For example, x =
  // 10, mx = 32, tw = 20, W = 100 gives x0 = 0 and x1 = 62. A guess far outside clamps to an empty
  // window, which `holds` then refuses.
  return {std::max<std::int64_t>(0, x - mx), std::max<std::int64_t>(0, y - my),
          std::min<std::int64_t>(W, std::max<std::int64_t>(0, x + mx + tw)),
          std::min<std::int64_t>(H, std::max<std::int64_t>(0, y + my + th))};
}

// A score map and an integral image reused by every search, shared by all threads: a search takes them for
// its duration, so that they are not kept once per worker thread that ever ran a detection.
struct SearchBuffers {
  image::ScoreMap scores;
  image::IntegralImage integral;
};
// The pool is static, so every thread leases from the same set; the lease is held only as long as
// the returned object lives.
SharedPool<SearchBuffers>::Lease search_buffers() {
  static SharedPool<SearchBuffers> pool;
  return pool.take();
}
// Builds into the leased integral and returns a reference to it, so the result is valid only while
// that lease is held.
const image::IntegralImage& integral_of(const Gray8& window, image::IntegralImage& integral) {
  image::build_integral_image_into(window, integral);
  return integral;
}

// `templ` resized to w x h, made once and then taken from `cache`.
const Gray8& resized_template(const Gray8& templ, ResizedTemplates& cache, std::uint32_t w, std::uint32_t h) {
  // A cache hit does not reorder entries, so eviction drops the oldest insertion, not the least
  // used. The returned reference points into `cache.sizes` and holds only until a later call adds
  // to that vector.
  for (const Gray8& g : cache.sizes)
    if (g.width == w && g.height == h) return g;
  if (cache.sizes.size() >= kResizedTemplateSizes) cache.sizes.erase(cache.sizes.begin());
  cache.sizes.push_back(image::resize_triangle(templ, w, h));
  return cache.sizes.back();
}

// The quarter-size copy of `source` (the template or one of its resized copies), made once and then taken from
// `cache`.
const Gray8& quarter_template(const Gray8& source, ResizedTemplates& cache) {
  // Keyed by the source's pixel size. Each side is a quarter, but never below 8: 100x60 becomes
  // 25x15, and 20x20 becomes 8x8. The capacity and eviction rules are the same as for `sizes`.
  for (const QuarterTemplate& q : cache.quarters)
    if (q.from_width == source.width && q.from_height == source.height) return q.image;
  if (cache.quarters.size() >= kResizedTemplateSizes) cache.quarters.erase(cache.quarters.begin());
  cache.quarters.push_back({source.width, source.height,
                            image::resize_triangle(source, std::max<std::uint32_t>(8, source.width / 4),
                                                   std::max<std::uint32_t>(8, source.height / 4))});
  return cache.quarters.back().image;
}

// Carries the landmark's identity and its expected centre; the match position and confidence are
// left at their defaults.
ChromeLandmarkMatch not_found(const PreparedLandmark& l, Point expected) {
  ChromeLandmarkMatch m;
  m.name = l.name;
  m.expected_center = expected;
  m.kind = l.kind;
  m.screen = l.screen;
  return m;
}

// The centre is the top-left plus half the size, using integer division. For example, x = 100 with
// w = 41 gives a centre x of 120.
ChromeLandmarkMatch found(const PreparedLandmark& l, Point expected, std::int32_t x, std::int32_t y, std::uint32_t w,
                          std::uint32_t h, float score, bool confident) {
  ChromeLandmarkMatch m = not_found(l, expected);
  m.matched_top_left = {x, y};
  m.matched_center = {saturating_add(x, w / 2), saturating_add(y, h / 2)};
  m.confidence = score;
  m.is_confident = confident;
  return m;
}

// Everything one frame's searches share. `band_top` shifts manifest y coordinates into the content
// band found in the frame.
struct Search {
  const FramePlane& gray;
  const FramePlane& orange;
  std::uint32_t W, H;
  float sx, sy;
  std::int32_t band_top;
  SearchMargins margins;
};

// x is scaled only; y is scaled and then moved down by the band's top. For example, y = 100 with
// sy = 0.5 and band_top = 40 gives 90.
Point scaled_point(ManifestPoint p, const Search& s) {
  return {scaled_i32(p.x, s.sx), saturating_add(scaled_i32(p.y, s.sy), s.band_top)};
}

ChromeLandmarkMatch detect_fixed(PreparedLandmark& l, const Search& s) {
  const Point tl = scaled_point(l.expected_top_left, s), expected = scaled_point(l.expected_center, s);
  // Each scaled side is raised to at least `kMinTemplateSide`.
  const std::uint32_t X = std::max(kMinTemplateSide, scaled_u32(l.template_size.width, s.sx));
  const std::uint32_t Y = std::max(kMinTemplateSide, scaled_u32(l.template_size.height, s.sy));
  // At the declared size the prepared template is searched as it is, whatever its own pixel size; otherwise
  // it is resized to X x Y. A template at least as large as the frame fits no window: not found, without
  // building it.
  const bool as_is = l.template_size == ManifestSize{X, Y};
  const std::uint32_t searched_w = as_is ? l.templ.width : X, searched_h = as_is ? l.templ.height : Y;
  if (searched_w >= s.W || searched_h >= s.H) return not_found(l, expected);
  const Gray8& searched = as_is ? l.templ : resized_template(l.templ, l.resized, X, Y);
  // g = 0 turns off the window-mass filter, so the best score anywhere in the window wins.
  const auto m = match_template_in_window(s.gray, searched, tl.x, tl.y, s.margins.fixed_x, s.margins.fixed_y,
                                          s.W, s.H, 0);
  if (!m) return not_found(l, expected);
  // The reported centre uses the declared size X x Y, even when the prepared template's own pixels
  // differ in size.
  return found(l, expected, m->x, m->y, X, Y, m->score, m->score >= kFixedConfidence);
}

ChromeLandmarkMatch detect_board_locked(PreparedLandmark& l, const Search& s,
                                        PreparedChromeManifest& manifest) {
  // Base template, size, scale and search centre: the learned anchor's when there is one.
  const Gray8* base = &l.templ;
  ResizedTemplates* resized = &l.resized;
  ManifestSize base_size = l.template_size;
  float bsx = s.sx, bsy = s.sy;
  Point centre = scaled_point(l.expected_center, s);
  // A learned anchor's size and reference centre are already in frame pixels, which is why its
  // scale is 1 and the band offset is not applied.
  if (auto a = manifest.learned_anchors.find(l.name); a != manifest.learned_anchors.end()) {
    base = &a->second.templ;
    resized = &a->second.resized;
    base_size = {a->second.width, a->second.height};
    bsx = bsy = 1;
    centre = a->second.reference_center;
  }
  ScaledTemplates list(*base, *resized);
  // `add` drops duplicate sizes, and a size not smaller than the frame on both axes is left out.
  for (float f : kScaleFactors) {
    const std::uint32_t w = std::max(kMinTemplateSide, trunc_u32(std::round(float(base_size.width) * bsx * f)));
    const std::uint32_t h = std::max(kMinTemplateSide, trunc_u32(std::round(float(base_size.height) * bsy * f)));
    if (w < s.W && h < s.H) list.add(w, h);  // else it fits no window of the frame
  }
  auto& remembered = manifest.pan_memory.remembered_centers;
  // The remembered centre is searched first with its own margins, and it is accepted only when
  // confident. Otherwise the wide search around the expected centre runs.
  if (auto r = remembered.find(l.name); r != remembered.end()) {
    const auto m = match_scaled_templates(s.orange, list, r->second.x, r->second.y, s.margins.remembered_x, s.margins.remembered_y, s.W, s.H);
    if (m && m->score >= kBoardLockedConfidence) return found(l, centre, m->x, m->y, m->width, m->height, m->score, true);
  }
  const auto m = match_scaled_templates(s.orange, list, centre.x, centre.y, s.margins.wide_x, s.margins.wide_y, s.W, s.H);
  // Only a wide search with no candidate at all forgets the remembered centre; a weak match keeps
  // it.
  if (!m) {
    remembered.erase(l.name);
    return not_found(l, centre);
  }
  return found(l, centre, m->x, m->y, m->width, m->height, m->score, m->score >= kBoardLockedConfidence);
}

// ---- a landmark's last search on a live frame ----

// The start of a landmark's search on this frame (the memo's fields before `read`).
LandmarkSearchMemo search_start(const PreparedLandmark& l, const Search& s,
                                const PreparedChromeManifest& manifest, image::ImageView frame) {
  // Records every input that decides where this landmark's search starts. If all of them match the
  // last memo, the same search would read the same region.
  LandmarkSearchMemo m;
  m.frame_width = frame.width;
  m.frame_height = frame.height;
  m.channels = frame.channels;
  m.sx = s.sx;
  m.sy = s.sy;
  m.band_top = s.band_top;
  m.search_center = scaled_point(l.expected_center, s);
  // Only board-locked landmarks use learned anchors and remembered centres, so fixed ones leave
  // those fields at their defaults.
  if (l.kind == LandmarkKind::board_locked) {
    if (auto a = manifest.learned_anchors.find(l.name); a != manifest.learned_anchors.end()) {
      m.learned = true;
      m.search_center = a->second.reference_center;
    }
    if (auto r = manifest.pan_memory.remembered_centers.find(l.name);
        r != manifest.pan_memory.remembered_centers.end())
      m.remembered = r->second;
  }
  return m;
}

// Scales are compared exactly, so any change in frame or band size forces a new search.
bool same_start(const LandmarkSearchMemo& a, const LandmarkSearchMemo& b) {
  return a.frame_width == b.frame_width && a.frame_height == b.frame_height && a.channels == b.channels &&
         a.sx == b.sx && a.sy == b.sy && a.band_top == b.band_top && a.learned == b.learned &&
         a.search_center == b.search_center && a.remembered == b.remembered;
}

// Whether the plane of `frame` equals, over the rectangle the last search read, the plane it read there. Rows
// whose frame pixels are those kept are equal; a row whose pixels changed is converted and compared, and when
// its plane row is unchanged its new pixels are kept instead.
bool plane_unchanged(image::ImageView frame, image::Conversion conversion, LandmarkSearchMemo& last,
                     std::vector<std::uint8_t>& row) {
  // `row` receives one converted plane row and is resized to the rectangle's width.
  const image::Rect r = last.read;
  const std::size_t bytes = std::size_t(r.width) * std::size_t(frame.channels);
  row.resize(r.width);
  for (std::uint32_t y = 0; y < r.height; ++y) {
    const std::uint8_t* now = frame.row(r.y + y) + std::size_t(r.x) * std::size_t(frame.channels);
    std::uint8_t* kept = last.frame_pixels.data() + std::size_t(y) * bytes;
    // A row whose raw frame bytes match the kept copy cannot have a different plane row, so the
    // conversion is skipped.
    if (std::memcmp(now, kept, bytes) == 0) continue;
    image::convert_into(frame, {r.x, r.y + y, r.width, 1}, conversion, row.data(), r.width);
    if (std::memcmp(row.data(), last.plane_pixels.data() + std::size_t(y) * r.width, r.width) != 0)
      return false;
    // The plane row is the same although the frame bytes changed, so the new bytes are kept. The
    // next frame then matches this row with the cheap byte compare. A false return leads to a new
    // search, which replaces the whole memo.
    std::memcpy(kept, now, bytes);
  }
  return true;
}

// Storage of exactly `n` bytes: the old one while it has that size (a search from the same place reads as
// much), else new storage (the old goes back, however large the search that needed it).
std::vector<std::uint8_t> storage_of(std::vector<std::uint8_t>&& old, std::size_t n) {
  // Assigning `{}` releases the old allocation before the new one is made, so both are never held
  // at once. The new bytes are zero-filled.
  if (old.size() == n) return std::move(old);
  old = {};
  return std::vector<std::uint8_t>(n);
}

// Keeps what a search that read `plane` started from, read and found. A search that read more than a quarter
// of the frame (the wide search) is not kept: its copy would cost as much memory as the frame itself, for a
// search that runs only while the landmark is not where it was.
void keep_search(LandmarkSearchMemo& last, LandmarkSearchMemo&& start, image::ImageView frame,
                 const FramePlane& plane, const ChromeLandmarkMatch& found, bool forgot_remembered) {
  // The recorded rectangle is the union of every region this search viewed.
  const image::Rect r = plane.recorded();
  // For example, in a 1920x1080 frame the limit is 518400 pixels, so an 800x700 read (560000) is
  // not kept. Clearing the memo also clears `valid`, and the next frame searches again.
  if (std::uint64_t(r.width) * r.height > std::uint64_t(frame.width) * frame.height / 4) {
    last = {};
    return;
  }
  const std::size_t bytes = std::size_t(r.width) * std::size_t(frame.channels);
  // The old buffers are taken out of `last` before `start` overwrites it; in the other order they
  // would be dropped instead of reused.
  std::vector<std::uint8_t> frame_pixels = storage_of(std::move(last.frame_pixels), bytes * r.height);
  std::vector<std::uint8_t> plane_pixels =
      storage_of(std::move(last.plane_pixels), std::size_t(r.width) * r.height);
  last = std::move(start);
  last.read = r;
  // Viewing the recorded rectangle converts any tile not yet done, and it leaves the recorded
  // union unchanged. The view spans the whole plane, so rows and columns are indexed in frame
  // coordinates.
  const image::ImageView p = plane.view(r);
  for (std::uint32_t y = 0; y < r.height; ++y) {
    std::memcpy(frame_pixels.data() + std::size_t(y) * bytes,
                frame.row(r.y + y) + std::size_t(r.x) * std::size_t(frame.channels), bytes);
    std::memcpy(plane_pixels.data() + std::size_t(y) * r.width, p.row(r.y + y) + r.x, r.width);
  }
  last.frame_pixels = std::move(frame_pixels);
  last.plane_pixels = std::move(plane_pixels);
  last.matched_top_left = found.matched_top_left;
  last.matched_center = found.matched_center;
  last.expected_center = found.expected_center;
  last.confidence = found.confidence;
  last.is_confident = found.is_confident;
  last.forgot_remembered = forgot_remembered;
  last.valid = true;
}

ChromeLandmarkMatch search(PreparedLandmark& l, const Search& s, PreparedChromeManifest& manifest) {
  return l.kind == LandmarkKind::fixed ? detect_fixed(l, s) : detect_board_locked(l, s, manifest);
}

// A landmark's search on a live frame, or the result of its last one where that would find the same.
ChromeLandmarkMatch search_or_take_last(PreparedLandmark& l, const Search& s,
                                        PreparedChromeManifest& manifest, image::ImageView frame,
                                        std::vector<std::uint8_t>& row) {
  // Fixed landmarks search the gray plane and board-locked ones the orange plane; the conversion
  // must match the plane for `plane_unchanged` to compare like with like.
  const bool fixed = l.kind == LandmarkKind::fixed;
  const FramePlane& plane = fixed ? s.gray : s.orange;
  const image::Conversion conversion = fixed ? image::Conversion::gray : image::Conversion::orange;
  LandmarkSearchMemo start = search_start(l, s, manifest, frame);
  LandmarkSearchMemo& last = l.last_search;
  if (last.valid && same_start(last, start) && plane_unchanged(frame, conversion, last, row)) {
    // Repeats the forgetting of the remembered centre that the last search did, so pan memory ends
    // as a real search would leave it.
    if (last.forgot_remembered) manifest.pan_memory.remembered_centers.erase(l.name);
    ChromeLandmarkMatch m = not_found(l, last.expected_center);
    m.matched_top_left = last.matched_top_left;
    m.matched_center = last.matched_center;
    m.confidence = last.confidence;
    m.is_confident = last.is_confident;
    return m;
  }
  // The planes are shared by all landmarks of the frame, so recording restarts here to capture
  // only this landmark's reads. Tiles converted for earlier landmarks stay converted.
  plane.record();
  const ChromeLandmarkMatch m = search(l, s, manifest);
  // True when a remembered centre existed at the start and the search erased it.
  const bool forgot = start.remembered && !manifest.pan_memory.remembered_centers.contains(l.name);
  keep_search(last, std::move(start), frame, plane, m, forgot);
  return m;
}

// Written as a two-element array [x, y].
void write_point(json::Writer& w, Point p) {
  w.begin_array();
  w.integer(p.x);
  w.integer(p.y);
  w.end_array();
}

}  // namespace

// Static and shared by every thread, like the search buffers.
SharedPool<FramePlane::Buffer>& FramePlane::buffers() {
  static SharedPool<Buffer> pool;
  return pool;
}

// The tile grid rounds up on both axes, and every tile starts unconverted. A leased buffer is
// replaced only when it is smaller than width * height, so buffers never shrink.
FramePlane::FramePlane(image::ImageView frame, image::Conversion conversion)
    : frame_(frame),
      conversion_(conversion),
      tiles_x_((frame.width + kTile - 1) / kTile),
      done_(std::size_t(tiles_x_) * ((frame.height + kTile - 1) / kTile), false),
      buffer_(buffers().take()) {
  const std::size_t bytes = std::size_t(frame.width) * frame.height;
  if (buffer_->size < bytes) *buffer_ = {std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bytes]), bytes};
}

// Starts an empty union; each later non-empty `view` widens it until the next `record`.
void FramePlane::record() const {
  recording_ = true;
  recorded_ = {};
}

// Returns the whole single-channel plane with a row stride of the frame width. Only tiles
// overlapping `rect` are guaranteed converted; other pixels may hold stale bytes from the pooled
// buffer, so callers read only inside the rectangle they passed.
image::ImageView FramePlane::view(image::Rect rect) const {
  if (recording_ && rect.width > 0 && rect.height > 0) {
    if (recorded_.width == 0) {
      recorded_ = rect;
    } else {
      const std::uint32_t x0 = std::min(recorded_.x, rect.x), y0 = std::min(recorded_.y, rect.y);
      const std::uint32_t x1 = std::max(recorded_.x + recorded_.width, rect.x + rect.width);
      const std::uint32_t y1 = std::max(recorded_.y + recorded_.height, rect.y + rect.height);
      recorded_ = {x0, y0, x1 - x0, y1 - y0};
    }
  }
  if (rect.width > 0 && rect.height > 0) {
    for (std::uint32_t ty = rect.y / kTile; ty <= (rect.y + rect.height - 1) / kTile; ++ty)
      for (std::uint32_t tx = rect.x / kTile; tx <= (rect.x + rect.width - 1) / kTile; ++tx) {
        if (done_[std::size_t(ty) * tiles_x_ + tx]) continue;
        // Edge tiles are cut to the frame, so the last column and row of tiles may be narrower or
        // shorter than `kTile`.
        const image::Rect tile{tx * kTile, ty * kTile, std::min(kTile, frame_.width - tx * kTile),
                               std::min(kTile, frame_.height - ty * kTile)};
        image::convert_into(frame_, tile, conversion_, buffer_->data.get() + std::size_t(tile.y) * frame_.width + tile.x,
                            frame_.width);
        done_[std::size_t(ty) * tiles_x_ + tx] = true;
      }
  }
  image::ImageView v;
  v.pixels = buffer_->data.get();
  v.width = frame_.width;
  v.height = frame_.height;
  v.channels = 1;
  return v;
}

// At the manifest's own resolution the first pair is max(32, round(48 * s)) rather than max(80,
// round(200 * s)); the other two pairs are the same either way. At s = 1 that first pair is 48
// instead of 200.
SearchMargins search_margins(bool exact, float sx, float sy) {
  return {exact ? margin(32, 48, sx) : margin(80, 200, sx), exact ? margin(32, 48, sy) : margin(80, 200, sy),
          margin(80, 220, sx),                              margin(80, 220, sy),
          margin(220, 1250, sx),                            margin(220, 1250, sy)};
}

ContentBand find_content_band(const FramePlane& plane) {
  const image::ImageView gray = plane.view({0, 0, plane.width(), plane.height()});
  // A row needs width / 8 bright pixels, but never fewer than 80. Width 1920 needs 240; width 400
  // gives 50, so 80 is used.
  const std::uint32_t threshold = gray.width / 8 >= 81 ? gray.width / 8 : 80;
  ContentBand best;
  std::uint32_t run_start = 0, run = 0;
  // The loop runs one past the last row so that a run reaching the bottom edge is closed and
  // compared. A bright pixel is one above 10, and counting stops once the threshold is reached.
  for (std::uint32_t y = 0; y <= gray.height; ++y) {
    bool counts = false;
    if (y < gray.height) {
      const std::uint8_t* row = gray.row(y);
      std::uint32_t bright = 0;
      for (std::uint32_t x = 0; x < gray.width && bright < threshold; ++x) bright += row[x] > 10;
      counts = bright >= threshold;
    }
    if (counts) {
      if (run == 0) run_start = y;
      ++run;
    } else if (run > 0) {
      // Keeps the longest run of qualifying rows; with >=, a later run of equal length wins.
      if (run >= best.height) best = {run_start, run};
      run = 0;
    }
  }
  // When no row qualifies, the whole frame height is the band.
  if (best.height == 0) return {0, gray.height};
  return best;
}

// Positions in the score map are template top-lefts. A score must beat the best so far strictly,
// so ties keep the first position in row order, and NaN scores never win. A position whose tw x th
// window sum is below `min_sum` is skipped without raising the bar. If every position is skipped,
// there is no result.
std::optional<BestMatch> find_best_match(const image::ScoreMap& scores, std::uint32_t tw, std::uint32_t th,
                                         std::uint64_t min_sum, const image::IntegralImage* integral) {
  std::optional<BestMatch> best;
  float top = -std::numeric_limits<float>::infinity();
  for (std::uint32_t y = 0; y < scores.height; ++y) {
    const float* row = scores.values.data() + std::size_t(y) * scores.width;
    for (std::uint32_t x = 0; x < scores.width; ++x) {
      if (!(row[x] > top)) continue;
      if (integral && integral->rect_sum(x, y, tw, th) < min_sum) continue;
      top = row[x];
      best = BestMatch{row[x], x, y};
    }
  }
  return best;
}

std::optional<WindowMatch> match_template_in_window(const FramePlane& image, const Gray8& templ, std::int32_t x, std::int32_t y,
                                                    std::uint32_t mx, std::uint32_t my, std::uint32_t W, std::uint32_t H,
                                                    float g) {
  const Window win = window_around(x, y, mx, my, templ.width, templ.height, W, H);
  if (!win.holds(templ.width, templ.height)) return std::nullopt;
  // Viewing the window converts only its tiles, and the best position is found in window
  // coordinates before being moved back to frame coordinates.
  const Gray8 cropped = image::crop_gray(image.view(win.rect()), win.rect());
  const auto buffers = search_buffers();
  image::ScoreMap& scores = buffers->scores;
  image::match_template_into(cropped, templ, scores);
  std::optional<BestMatch> best;
  // The integral image is built only when the mass filter is on.
  if (g > 0) {
    best = find_best_match(scores, templ.width, templ.height, minimum_mass(templ, g),
                           &integral_of(cropped, buffers->integral));
  } else {
    best = find_best_match(scores, templ.width, templ.height, 0, nullptr);
  }
  if (!best) return std::nullopt;
  return WindowMatch{best->score, std::int32_t(win.x0 + best->x), std::int32_t(win.y0 + best->y)};
}

// Sizes keep the order of their first addition, and that order decides ties between sizes.
void ScaledTemplates::add(std::uint32_t width, std::uint32_t height) {
  if (std::ranges::find(sizes_, ManifestSize{width, height}) == sizes_.end()) sizes_.push_back({width, height});
}

// The base is used as it is when the requested size equals its pixel size; any other size comes
// from the resize cache.
const Gray8& ScaledTemplates::at(std::size_t i) {
  const ManifestSize size = sizes_.at(i);
  if (size.width == base_.width && size.height == base_.height) return base_;
  return resized_template(base_, resized_, size.width, size.height);
}

const Gray8& ScaledTemplates::quarter(std::size_t i) { return quarter_template(at(i), resized_); }

std::optional<ScaledMatch> match_scaled_templates(const FramePlane& image, ScaledTemplates& templates,
                                                  std::int32_t cx, std::int32_t cy, std::uint32_t mx,
                                                  std::uint32_t my, std::uint32_t W, std::uint32_t H) {
  std::optional<ScaledMatch> best;
  for (std::size_t i = 0; i < templates.sizes().size(); ++i) {
    const auto [tw, th] = templates.sizes()[i];
    // Sizes are searched around a centre, so the top-left guess is the centre minus half the size.
    const std::int64_t tlx = std::int64_t(cx) - std::int32_t(tw / 2);
    const std::int64_t tly = std::int64_t(cy) - std::int32_t(th / 2);
    const Window win = window_around(tlx, tly, mx, my, tw, th, W, H);
    if (!win.holds(tw, th)) continue;
    const Gray8& t = templates.at(i);
    const std::uint32_t qtw = std::max<std::uint32_t>(8, tw / 4), qth = std::max<std::uint32_t>(8, th / 4);
    const std::uint32_t qww = std::uint32_t((win.x1 - win.x0) / 4), qwh = std::uint32_t((win.y1 - win.y0) / 4);
    std::optional<WindowMatch> m;
    // A coarse pass is used only when the quartered window is larger than the quartered template.
    // For example, a 400x300 window becomes 100x75; with a 60x40 template, at 15x10, that
    // qualifies.
    if (qww > qtw && qwh > qth) {
      // Coarse search at a quarter of the size, then refinement at full size around the coarse position.
      const Gray8 quarter_window = image::resize_triangle(image.view(win.rect()), win.rect(), qww, qwh);
      const Gray8& quarter_templ = templates.quarter(i);
      std::optional<BestMatch> coarse;
      {
        const auto buffers = search_buffers();
        image::match_template_into(quarter_window, quarter_templ, buffers->scores);
        coarse = find_best_match(buffers->scores, qtw, qth, minimum_mass(quarter_templ, kMassFraction),
                                 &integral_of(quarter_window, buffers->integral));
      }
      if (!coarse) continue;
      // Coarse positions are multiplied by 4 back to full size, and the refine searches only
      // `kRefineMargin` around that point, with the mass filter on.
      m = match_template_in_window(image, t, trunc_i32(double(win.x0 + 4 * std::int64_t(coarse->x))),
                                   trunc_i32(double(win.y0 + 4 * std::int64_t(coarse->y))), kRefineMargin,
                                   kRefineMargin, W, H, kMassFraction);
    } else {
      m = match_template_in_window(image, t, trunc_i32(double(tlx)), trunc_i32(double(tly)), mx, my, W, H,
                                   kMassFraction);
    }
    // Only a strictly higher score replaces the best, so equal scores keep the earlier size.
    if (m && (!best || m->score > best->score)) best = ScaledMatch{m->x, m->y, m->score, tw, th};
  }
  return best;
}

namespace {

// Detection, with `reuse` each landmark's result taken from its last search on a live frame where that would
// find the same (and the search kept where not).
ChromeDetection detect(PreparedChromeManifest& manifest, image::ImageView frame, bool reuse) {
  // The orange plane is built over an empty view when no landmark is board-locked, so it costs
  // nothing to convert.
  const bool any_board_locked = std::any_of(manifest.landmarks.begin(), manifest.landmarks.end(),
                                            [](const PreparedLandmark& l) { return l.kind == LandmarkKind::board_locked; });
  const FramePlane gray(frame, image::Conversion::gray);
  const FramePlane orange(any_board_locked ? frame : image::ImageView(), image::Conversion::orange);
  const std::uint32_t W = frame.width, H = frame.height;
  // Only a frame of another size gets a content band. sx follows the width and sy the band height.
  // For example, a 1920x1080 manifest on a 1280x800 frame with a 720-row band at 40 gives sx = sy
  // = 2/3 and band_top = 40.
  const bool exact = W == manifest.resolution.width && H == manifest.resolution.height;
  const ContentBand band = exact ? ContentBand{0, H} : find_content_band(gray);
  const float sx = float(W) / float(manifest.resolution.width);
  const float sy = float(band.height) / float(manifest.resolution.height);
  const Search s{gray, orange, W, H, sx, sy, std::int32_t(band.top), search_margins(exact, sx, sy)};
  ChromeDetection d;
  d.frame_width = W;
  d.frame_height = H;
  // Shared scratch row for every landmark's unchanged-plane check.
  std::vector<std::uint8_t> row;
  // Landmarks run in manifest order, and board-locked searches read and change pan memory, so that
  // order shapes later results.
  for (PreparedLandmark& l : manifest.landmarks)
    d.matches.push_back(reuse ? search_or_take_last(l, s, manifest, frame, row) : search(l, s, manifest));
  return d;
}

}  // namespace

// Does not consult or change the landmarks' search memos.
ChromeDetection detect_chrome_landmarks(PreparedChromeManifest& manifest, image::ImageView frame) {
  return detect(manifest, frame, false);
}

ChromeDetection detect_chrome_landmarks_reusing_last(PreparedChromeManifest& manifest,
                                                     const std::shared_ptr<const image::Rgba8>& frame) {
  SharedFrameDetection& last = manifest.last_shared_detection;
  auto& centers = manifest.pan_memory.remembered_centers;
  // Compares owners, so any shared_ptr to the same frame object counts as the same frame, while a
  // new frame with equal pixels does not.
  const bool same_frame = !last.frame.owner_before(frame) && !frame.owner_before(last.frame);
  // Reuse also needs the remembered centres to equal those the earlier detection started from. The
  // centres are then set to what it left behind.
  if (last.detection && same_frame && centers == last.centers_before) {
    centers = last.centers_after;
    return *last.detection;
  }
  // The record holds `frame`, which keeps that frame alive until a later detection replaces the
  // record.
  SharedFrameDetection next{frame, centers, {}, nullptr};
  ChromeDetection d = detect(manifest, image::ImageView(*frame), true);
  next.centers_after = centers;
  next.detection = std::make_shared<const ChromeDetection>(d);
  last = std::move(next);
  return d;
}

// Writes a "chrome" object: the per-landmark matches in detection order, then the frame size.
void write_chrome_detection_entry(json::Writer& w, const ChromeDetection& d) {
  w.key("chrome");
  w.begin_object();
  w.key("matches");
  w.begin_array();
  for (const ChromeLandmarkMatch& m : d.matches) {
    w.begin_object();
    w.key("name");
    w.string(m.name);
    w.key("matched_top_left");
    write_point(w, m.matched_top_left);
    w.key("matched_center");
    write_point(w, m.matched_center);
    w.key("expected_center");
    write_point(w, m.expected_center);
    w.key("confidence");
    w.number(m.confidence);
    w.key("is_confident");
    w.boolean(m.is_confident);
    w.key("screen");
    w.write(m.screen);
    w.key("kind");
    w.write(m.kind);
    w.end_object();
  }
  w.end_array();
  w.key("frame_width");
  w.uinteger(d.frame_width);
  w.key("frame_height");
  w.uinteger(d.frame_height);
  w.end_object();
}

}  // namespace k7::chrome
