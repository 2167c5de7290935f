/*
 * Reads `manifest.json` from a manifest folder, decodes each landmark's template into the plane
 * detection searches (grey or orange feature map), and lists the folders under a root whose
 * capture size matches a frame. Read and parse failures are kept apart so error texts can name
 * which step failed. Listing re-reads every candidate manifest and silently drops those that fail
 * or whose size is off by more than 2 %.
 */
#include "chrome/manifest.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "image/codec.h"
#include "image/convert.h"
#include "paragon/text_file.h"
#include "util/path.h"
#include "util/text.h"

namespace k7::chrome {
namespace {

namespace fs = std::filesystem;

// Reads `manifest.json` of a folder: the read failure or the parse failure, kept apart for the callers' texts.
struct ManifestText {
  Result<std::string> text;
  // Starts as a failure so that, when the read fails, the manifest is never taken as parsed;
  // callers check `text` first.
  Result<ChromeManifest> manifest = fail_text("");
};

ManifestText read_manifest_text(const fs::path& json_path) {
  ManifestText m{paragon::read_utf8_file(json_path)};
  if (m.text) m.manifest = parse_chrome_manifest(strip_byte_order_marks(*m.text));
  return m;
}

bool within_two_percent(std::uint32_t manifest, std::uint32_t frame) {
  // The ratio manifest / frame must lie within 2 % of 1, and a zero frame side is treated as 1.
  // Example: 1920 against 1900 gives 1.0105, which passes; against 1880 it gives 1.0213, which
  // fails.
  return std::abs(float(manifest) / float(std::max<std::uint32_t>(frame, 1)) - 1.0f) <= 0.02f;
}

}  // namespace

std::string display_path(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

std::optional<std::string> folder_name(const fs::path& folder) {
  std::optional<fs::path> last;
  // A trailing separator yields an empty component and "." adds nothing, so both are skipped to
  // reach the real last name.
  for (const fs::path& c : folder)
    if (!c.empty() && c != ".") last = c;
  if (!last || *last == ".." || last->has_root_directory() || last->has_root_name()) return std::nullopt;
  std::string name = display_path(*last);
  if (!text::is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::string_view strip_byte_order_marks(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

Result<ChromeManifest> parse_chrome_manifest(std::string_view text) { return json::parse<ChromeManifest>(text); }

Result<PreparedChromeManifest> read_chrome_manifest(const fs::path& folder) {
  const fs::path json_path = folder / "manifest.json";
  ManifestText m = read_manifest_text(json_path);
  if (!m.text) return fail("read manifest {}: {}", display_path(json_path), m.text.error());
  if (!m.manifest) return fail("parse manifest {}: {}", display_path(json_path), m.manifest.error());
  PreparedChromeManifest prepared;
  prepared.resolution = m.manifest->source_dimensions;
  for (ChromeLandmarkManifest& l : m.manifest->chrome_landmarks) {
    auto template_name = k7::path_from_utf8(l.template_file);
    if (!template_name) {
      // The path could not be built, so the message shows the name as its raw bytes.
      const std::u8string as_named(l.template_file.begin(), l.template_file.end());
      return fail("open template {}: {}", display_path(folder / as_named), template_name.error());
    }
    const fs::path template_path = folder / *template_name;
    auto decoded = image::decode_image_file(template_path);
    if (!decoded) return fail("open template {}: {}", display_path(template_path), decoded.error());
    PreparedLandmark p;
    // Fixed landmarks are matched on the grey frame and board-locked ones on the orange feature
    // map, so each template is converted to the plane it will be searched in.
    p.templ = l.kind == LandmarkKind::fixed ? image::to_gray(*decoded) : image::orange_feature_map(*decoded);
    p.name = std::move(l.name);
    p.expected_center = l.expected_center;
    p.expected_top_left = l.expected_top_left;
    p.template_size = l.template_size;
    p.kind = l.kind;
    // These two tabs are forced to `both`, whatever screen the manifest gives them.
    p.screen = p.name == "paragon-tab" || p.name == "skill-tree-tab" ? LandmarkScreen::both : l.screen;
    prepared.landmarks.push_back(std::move(p));
  }
  return prepared;
}

Result<fs::path> manifest_root_from_utf8(std::string_view root) {
  auto path = k7::path_from_utf8(root);
  if (!path) return fail("read manifest root {}: {}", root, path.error());
  return path;
}

Result<std::vector<fs::path>> list_chrome_manifests(const fs::path& root, std::uint32_t frame_width,
                                                    std::uint32_t frame_height) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return fail("read manifest root {}: {}", display_path(root), ec.message());
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("read manifest root entry: {}", ec.message());
    const fs::path path = root / it->path().filename();
    std::error_code e1, e2;
    // Errors from either test count as false and leave the folder out.
    if (fs::is_directory(path, e1) && fs::exists(path / "manifest.json", e2)) folders.push_back(path);
  }
  if (ec) return fail("read manifest root entry: {}", ec.message());
  // Sorting before filtering gives the path order that the result promises.
  std::sort(folders.begin(), folders.end());
  std::erase_if(folders, [&](const fs::path& folder) {
    const ManifestText m = read_manifest_text(folder / "manifest.json");
    if (!m.manifest) return true;
    const ManifestSize s = m.manifest->source_dimensions;
    return !(within_two_percent(s.width, frame_width) && within_two_percent(s.height, frame_height));
  });
  return folders;
}

}  // namespace k7::chrome
