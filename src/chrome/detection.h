#pragma once
// Landmark detection: every landmark of a prepared manifest searched in one frame by normalised cross-correlation,
// fixed landmarks once on the grey frame, board-locked ones at eight template scales on the orange feature map (around
// their remembered centre first, then in a wide window).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chrome/manifest.h"
#include "image/convert.h"
#include "image/image.h"
#include "image/integral.h"
#include "json/json.h"
#include "util/shared_pool.h"

namespace k7::chrome {

struct ChromeLandmarkMatch {
  std::string name;
  Point matched_top_left{-1, -1};  // (-1, -1) when nothing was found
  Point matched_center{-1, -1};
  Point expected_center;
  float confidence = 0;
  bool is_confident = false;
  LandmarkKind kind = LandmarkKind::fixed;
  LandmarkScreen screen = LandmarkScreen::both;
};

struct ChromeDetection {
  std::vector<ChromeLandmarkMatch> matches;  // one per prepared landmark, in manifest order
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
};

inline constexpr float kFixedConfidence = 0.85f;
inline constexpr float kBoardLockedConfidence = 0.70f;
inline constexpr float kMassFraction = 0.3f;
inline constexpr std::uint32_t kRefineMargin = 12;
inline constexpr std::uint32_t kMinTemplateSide = 8;
inline constexpr float kScaleFactors[] = {0.5f, 0.67f, 0.85f, 1.0f, 1.25f, 1.5f, 1.8f, 2.1f};

// Finds the manifest's landmarks in `image` (any layout; converted to grey and, when a landmark is
// board-locked, to its orange feature map), searching it every time. Reads the manifest's learned anchors and
// remembered centres and forgets the remembered centre of a board-locked landmark that the wide search does
// not find. Never fails.
ChromeDetection detect_chrome_landmarks(PreparedChromeManifest& manifest, image::ImageView image);
// The same on a frame shared with the capture, keeping the manifest's last such detection. A live frame stays
// unchanged while anyone holds it, so when the manifest's last detection was of this frame from the same
// remembered centres (the game window has not changed since), its result and remembered centres are taken
// again instead of searching the frame a second time. On another frame each landmark's search is weighed
// against its last one on a live frame (`PreparedLandmark::last_search`): from the same start over a plane
// whose pixels equal, there and in every window it searched, the ones that search read (the game's screen
// changed elsewhere, or only in ways the plane does not show), it finds the same, so its result is taken
// again (and a remembered centre it forgot is forgotten again); any other landmark is searched.
ChromeDetection detect_chrome_landmarks_reusing_last(PreparedChromeManifest& manifest,
                                                     const std::shared_ptr<const image::Rgba8>& frame);

// ---- the steps of detection ----------------------------------------------------------------------------------------

// The grey image or the orange feature map of a frame, converted on first use in tiles of 64 x 64 pixels, so that a
// detection converts only the parts of the frame that its searches look at.
class FramePlane {
 public:
  FramePlane(image::ImageView frame, image::Conversion conversion);
  // A grey image taken as it is.
  explicit FramePlane(const image::Gray8& gray) : FramePlane(image::ImageView(gray), image::Conversion::gray) {}
  FramePlane(const FramePlane&) = delete;
  FramePlane& operator=(const FramePlane&) = delete;

  std::uint32_t width() const { return frame_.width; }
  std::uint32_t height() const { return frame_.height; }
  // The plane as a grey image whose pixels are valid at least over `rect` (which must lie inside it).
  image::ImageView view(image::Rect rect) const;

  // From `record` on, the plane notes what `view` is asked for: `recorded` is the bounding box of those
  // rectangles (empty when none), which holds every pixel a search that reads the plane through `view` read.
  void record() const;
  image::Rect recorded() const { return recorded_; }

 private:
  static constexpr std::uint32_t kTile = 64;
  image::ImageView frame_;
  image::Conversion conversion_;
  std::uint32_t tiles_x_ = 0;
  mutable std::vector<bool> done_;
  mutable bool recording_ = false;
  mutable image::Rect recorded_;

  struct Buffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
  };
  // Pixels, uninitialised until converted. The buffers are shared by every thread: a plane takes one and gives
  // it back when it ends, so that the planes of later detections reuse the pages of earlier ones whichever
  // worker thread runs them.
  static SharedPool<Buffer>& buffers();
  SharedPool<Buffer>::Lease buffer_;
};

// The rows of a frame that the manifest's height maps onto: the longest run of rows with at least max(W / 8, 80)
// pixels of grey value above 10 (the lower of equal runs); the whole frame when no row counts.
struct ContentBand {
  std::uint32_t top = 0;
  std::uint32_t height = 0;
};
ContentBand find_content_band(const FramePlane& gray);

// The search margins (pixels either side) for a frame scaled by (sx, sy) from the manifest's resolution.
struct SearchMargins {
  std::uint32_t fixed_x = 0, fixed_y = 0;            // fixed landmarks: 48 on an exact frame, else 200 (scaled)
  std::uint32_t remembered_x = 0, remembered_y = 0;  // around a remembered centre: 220
  std::uint32_t wide_x = 0, wide_y = 0;              // the wide search: 1250
};
SearchMargins search_margins(bool exact, float sx, float sy);

struct WindowMatch {
  float score = 0;
  std::int32_t x = 0;  // top-left, image pixels
  std::int32_t y = 0;
};

struct BestMatch {
  float score = 0;
  std::uint32_t x = 0;  // score-map coordinates
  std::uint32_t y = 0;
};

// The first greatest score in row-major order (greater than -infinity; NaN never counts). With an integral image of
// the searched window, only positions whose template-sized pixel sum reaches `min_sum` are eligible.
std::optional<BestMatch> find_best_match(const image::ScoreMap& scores, std::uint32_t tw, std::uint32_t th,
                                         std::uint64_t min_sum, const image::IntegralImage* integral);

// Matches `templ` in the window of `image` around the top-left guess (x, y) with margins (mx, my); with a mass
// fraction g > 0 only placements holding at least g of the template's mass (per pixel) are eligible.
std::optional<WindowMatch> match_template_in_window(const FramePlane& image, const image::Gray8& templ, std::int32_t x,
                                                    std::int32_t y, std::uint32_t mx, std::uint32_t my, std::uint32_t W,
                                                    std::uint32_t H, float g);

// A template at the sizes a multi-scale search tries, in order. Its copies at sizes other than its own and
// their quarter-size copies for the coarse search are made when a search first needs them and kept in
// `resized`, so a search at sizes met before resizes no template.
class ScaledTemplates {
 public:
  ScaledTemplates(const image::Gray8& base, ResizedTemplates& resized) : base_(base), resized_(resized) {}
  // Adds a size (each side at least 8) unless it is there already.
  void add(std::uint32_t width, std::uint32_t height);
  const std::vector<ManifestSize>& sizes() const { return sizes_; }
  // The template at `sizes()[i]`: valid until this is called for another size.
  const image::Gray8& at(std::size_t i);
  // That one reduced to a quarter of each side, at least 8 pixels: valid until this is called for another size.
  const image::Gray8& quarter(std::size_t i);

 private:
  const image::Gray8& base_;
  ResizedTemplates& resized_;
  std::vector<ManifestSize> sizes_;
};

struct ScaledMatch {
  std::int32_t x = 0;  // top-left
  std::int32_t y = 0;
  float score = 0;
  std::uint32_t width = 0;  // of the winning size
  std::uint32_t height = 0;
};

// Searches the template at each of its sizes around the centre guess (cx, cy), coarse-to-fine when the window
// is much larger than the template; the first size that finds anything wins unless a later one scores strictly
// higher.
std::optional<ScaledMatch> match_scaled_templates(const FramePlane& image, ScaledTemplates& templates,
                                                  std::int32_t cx, std::int32_t cy, std::uint32_t mx,
                                                  std::uint32_t my, std::uint32_t W, std::uint32_t H);

// Writes the member `chrome` of a reply.
void write_chrome_detection_entry(json::Writer& w, const ChromeDetection& detection);

}  // namespace k7::chrome
