/*
 * Loads learned anchors, templates and reference centres stored per manifest, from a folder named
 * after the manifest folder, and installs them into a prepared manifest. Any step that fails
 * leaves that anchor, or the whole install, out without reporting an error.
 */
#include "chrome/learned_anchors.h"

#include "image/codec.h"
#include "image/convert.h"
#include "paragon/text_file.h"
#include "util/path.h"
#include "util/text.h"

namespace k7::chrome {

namespace fs = std::filesystem;

// UTF-8 validity is checked first, so every byte at or above 0x80 is either a lead byte, which
// becomes one "_", or a continuation byte, which is skipped. Example: "Café 1" becomes "Caf__1".
std::optional<std::string> safe_folder_name(std::string_view folder_name) {
  if (!text::is_valid_utf8(folder_name)) return std::nullopt;
  std::string safe;
  for (std::size_t i = 0; i < folder_name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(folder_name[i]);
    if (c >= 0x80) {
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte of a character already replaced
      safe += '_';
    } else {
      const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
      safe += keep ? char(c) : '_';
    }
  }
  return safe.empty() ? std::string("default") : safe;
}

LearnedAnchorMap load_learned_anchor_index(const fs::path& anchor_folder) {
  LearnedAnchorMap anchors;
  auto text = paragon::read_utf8_file(anchor_folder / "index.json");
  if (!text) return anchors;
  auto index = json::parse<LearnedAnchorIndex>(strip_byte_order_marks(*text));
  if (!index) return anchors;
  for (const LearnedAnchorRecord& r : index->anchors) {
    auto file_name = k7::path_from_utf8(r.name + ".png");
    if (!file_name) continue;
    auto decoded = image::decode_image_file(anchor_folder / *file_name);
    if (!decoded) continue;
    image::Gray8 gray = image::to_gray(*decoded);
    if (gray.width < 8 || gray.height < 8) continue;
    const std::uint32_t w = gray.width, h = gray.height;
    // Map assignment makes a later record of the same name replace an earlier one.
    anchors[r.name] =
        LearnedAnchor{std::move(gray), {r.reference_center[0], r.reference_center[1]}, w, h, {}};
  }
  return anchors;
}

void set_learned_anchors(PreparedChromeManifest& manifest, LearnedAnchorMap anchors) {
  manifest.learned_anchors = std::move(anchors);
  // Remembered centres, the last shared-frame detection and each landmark's search memo were all
  // found with the old templates, so none of them can be reused; the last valid pan is kept.
  manifest.pan_memory.remembered_centers.clear();
  manifest.last_shared_detection = {};
  for (PreparedLandmark& l : manifest.landmarks) l.last_search = {};
}

void load_learned_anchors(const std::optional<fs::path>& learned_anchors_dir, const fs::path& manifest_folder,
                          PreparedChromeManifest& manifest) {
  const auto name = folder_name(manifest_folder);
  if (!name || !learned_anchors_dir) return;
  const auto safe = safe_folder_name(*name);
  if (!safe) return;
  LearnedAnchorMap anchors = load_learned_anchor_index(*learned_anchors_dir / *safe);
  // An empty map leaves any previously installed anchors in place.
  if (!anchors.empty()) set_learned_anchors(manifest, std::move(anchors));
}

}  // namespace k7::chrome
