/*
 * Saves a board tracker's reference patch for inspection. `reference_to_gray` turns the float luma
 * patch into 8-bit grey, and `write_tracker_reference` writes it as board-ref.png and then the
 * patch centre, cumulative transform, anchor, pitch and size as board-ref.json. The first failure
 * returns its error.
 */
#include "board_track/tracker_reference.h"

#include <cmath>
#include <string>
#include <system_error>

#include "image/codec.h"
#include "platform/private_file.h"

namespace k7::board_track {

namespace {

// Copies the path's UTF-8 bytes into a std::string for error texts, since u8string holds char8_t.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::filesystem::path tracker_dir(std::filesystem::path learned_anchors_dir) {
  return std::move(learned_anchors_dir) / "board-tracker";
}

Result<image::Gray8> reference_to_gray(const LumaPatch& reference) {
  const LumaImage& img = reference.image;
  // Checked before the loop, so it never reads past a short buffer or writes past the grey image
  // sized width x height.
  if (img.pixels.size() != std::size_t(img.width) * img.height)
    return fail_text("tracker reference buffer size mismatch");
  image::Gray8 grey(img.width, img.height);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    const float v = std::round(img.pixels[i]);
    // Clamps after rounding: 254.6 rounds to 255 and stays 255, -0.4 rounds to -0 and becomes 0,
    // and 300 becomes 255.
    grey.pixels[i] = std::uint8_t(v >= 255.0f ? 255 : v > 0.0f ? int(v) : 0);
  }
  return grey;
}

Status write_tracker_reference(const BoardTracker& tracker, const std::filesystem::path& folder) {
  if (!tracker.reference) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("create tracker dir {}: {}", utf8(folder), ec.message());
  const LumaPatch& ref = tracker.reference->patch;
  const image::Gray8 grey = K7_TRY(reference_to_gray(ref));
  if (Status s = image::write_png_file(folder / "board-ref.png", grey); !s)
    return fail("save board-ref.png: {}", s.error());
  const TrackerCalibration& c = tracker.calibration;
  const ReferenceTransform& at = tracker.transform;
  const TrackerReferenceMeta meta{ref.center_x, ref.center_y, at.cum_a,        at.cum_bx,
                                  at.cum_by,    c.anchor_x,   c.anchor_y,      tracker.pitch.expected_pitch,
                                  c.calib_fw,   c.half,       ref.image.width, ref.image.height};
  if (Status s = platform::write_file_privately(folder / "board-ref.json", json::to_pretty(meta)); !s)
    return fail("write board-ref.json: {}", s.error());
  return {};
}

}  // namespace k7::board_track
