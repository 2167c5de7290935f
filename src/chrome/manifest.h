#pragma once
// Chrome manifests: the landmarks of the game's user interface on a frame of one capture size, read from
// `manifest.json` in a manifest folder, prepared for detection, and listed under a manifest root by frame size.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chrome/records.h"
#include "image/image.h"
#include "json/json.h"
#include "util/result.h"

namespace k7::chrome {

enum class LandmarkScreen { skill_tree, paragon, both };
enum class LandmarkKind { fixed, board_locked };

struct ManifestPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ManifestPoint&) const = default;
};

struct ManifestSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ManifestSize&) const = default;
};

struct ChromeLandmarkManifest {
  std::string name;
  std::string template_file;   // relative to the manifest folder (an absolute path is used as it stands)
  ManifestSize template_size;  // the landmark's size on a frame of `source_dimensions`
  ManifestPoint expected_center;
  ManifestPoint expected_top_left;
  LandmarkScreen screen = LandmarkScreen::both;
  LandmarkKind kind = LandmarkKind::fixed;
};

struct ChromeManifest {
  std::string resolution;  // free text
  std::string source_screenshot;
  ManifestSize source_dimensions;  // the capture size the positions and sizes are given for
  std::string k7_screen;
  std::string notes;
  std::vector<ChromeLandmarkManifest> chrome_landmarks;
};

// One landmark's last search on a live frame: what it started from besides the frame, the rectangle of the
// searched plane (grey or orange) that it read, the frame's pixels and the plane's there, and what it found.
// A search from the same start over the same plane pixels finds the same, so detection on a live frame takes
// that result again where the plane is unchanged there (see `detect_chrome_landmarks_reusing_last`).
struct LandmarkSearchMemo {
  bool valid = false;
  // The start: the frame's size and layout, the scale and band it maps the manifest by, and the base the
  // board-locked search scales (the learned anchor's or the manifest's template and centre) with the
  // landmark's remembered centre.
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  int channels = 0;
  float sx = 0;
  float sy = 0;
  std::int32_t band_top = 0;
  bool learned = false;
  Point search_center;
  std::optional<Point> remembered;
  // What it read.
  image::Rect read;
  std::vector<std::uint8_t> frame_pixels;  // `channels` bytes a pixel, `read.width` pixels a row
  std::vector<std::uint8_t> plane_pixels;  // one byte a pixel
  // What it found, and whether it forgot the remembered centre (the wide search found nothing).
  Point matched_top_left{-1, -1};
  Point matched_center{-1, -1};
  Point expected_center;
  float confidence = 0;
  bool is_confident = false;
  bool forgot_remembered = false;
};

struct PreparedLandmark {
  std::string name;
  image::Gray8 templ;  // grey for a fixed landmark, the orange feature map for a board-locked one
  ManifestPoint expected_center;
  ManifestPoint expected_top_left;
  ManifestSize template_size;
  LandmarkKind kind = LandmarkKind::fixed;
  LandmarkScreen screen = LandmarkScreen::both;
  ResizedTemplates resized;  // of `templ`
  LandmarkSearchMemo last_search;
};

struct ChromeDetection;

// The manifest's last detection of a frame shared with the capture, with the remembered centres it started from
// and left: a detection of the same frame from the same centres gives the same result and leaves the same centres.
struct SharedFrameDetection {
  std::weak_ptr<const image::Rgba8> frame;  // keeps the frame's control block, so no later frame can pass for it
  std::unordered_map<std::string, Point> centers_before;
  std::unordered_map<std::string, Point> centers_after;
  std::shared_ptr<const ChromeDetection> detection;
};

// A manifest ready for detection. Detection and the pan fit update `pan_memory`, detection keeps the resized
// templates it makes, its last detection of a shared frame and each landmark's last search on one, and
// installing learned anchors replaces `learned_anchors` (and forgets those searches); the rest is only read.
struct PreparedChromeManifest {
  std::vector<PreparedLandmark> landmarks;
  BoardPanMemory pan_memory;
  std::unordered_map<std::string, LearnedAnchor> learned_anchors;
  ManifestSize resolution;  // the manifest's `source_dimensions`
  SharedFrameDetection last_shared_detection;
};

// Parses the text of `manifest.json` (leading byte-order marks already removed).
Result<ChromeManifest> parse_chrome_manifest(std::string_view text);

// Reads `manifest.json` of a manifest folder and prepares every landmark's template. Errors: "read manifest {}: {}",
// "parse manifest {}: {}" (the manifest.json path) and "open template {}: {}" (the template path).
Result<PreparedChromeManifest> read_chrome_manifest(const std::filesystem::path& folder);

// The manifest root a command names as UTF-8 text; "read manifest root {}: {}" when it cannot name a folder.
Result<std::filesystem::path> manifest_root_from_utf8(std::string_view root);

// The manifest folders under `root` whose `source_dimensions` lie within 2 % of the frame size, in path order.
// Errors: "read manifest root {}: {}" and "read manifest root entry: {}"; unusable folders are left out silently.
Result<std::vector<std::filesystem::path>> list_chrome_manifests(const std::filesystem::path& root,
                                                                  std::uint32_t frame_width, std::uint32_t frame_height);

// Removes every U+FEFF at the start of a text.
std::string_view strip_byte_order_marks(std::string_view text);

// The last component of a folder path as text ("." components and a trailing separator ignored); nothing when the
// path ends in ".." or a root, has no component, or the component is not valid UTF-8.
std::optional<std::string> folder_name(const std::filesystem::path& folder);

// A path as UTF-8 text for messages (a UTF-8 text becomes a path through `k7::path_from_utf8`, util/path.h).
std::string display_path(const std::filesystem::path& path);

}  // namespace k7::chrome

template <>
struct k7::json::Enum<k7::chrome::LandmarkScreen> {
  static constexpr std::string_view name = "LandmarkScreen";
  static constexpr std::array variants{std::pair{std::string_view("skill_tree"), k7::chrome::LandmarkScreen::skill_tree},
                                       std::pair{std::string_view("paragon"), k7::chrome::LandmarkScreen::paragon},
                                       std::pair{std::string_view("both"), k7::chrome::LandmarkScreen::both}};
};

template <>
struct k7::json::Enum<k7::chrome::LandmarkKind> {
  static constexpr std::string_view name = "LandmarkKind";
  static constexpr std::array variants{std::pair{std::string_view("fixed"), k7::chrome::LandmarkKind::fixed},
                                       std::pair{std::string_view("board_locked"), k7::chrome::LandmarkKind::board_locked}};
};

template <>
struct k7::json::Record<k7::chrome::ManifestPoint> {
  using T = k7::chrome::ManifestPoint;
  static constexpr std::string_view name = "ManifestPoint";
  static constexpr auto fields = std::make_tuple(field("x", &T::x), field("y", &T::y));
};

template <>
struct k7::json::Record<k7::chrome::ManifestSize> {
  using T = k7::chrome::ManifestSize;
  static constexpr std::string_view name = "ManifestSize";
  static constexpr auto fields = std::make_tuple(field("width", &T::width), field("height", &T::height));
};

template <>
struct k7::json::Record<k7::chrome::ChromeLandmarkManifest> {
  using T = k7::chrome::ChromeLandmarkManifest;
  static constexpr std::string_view name = "ChromeLandmarkManifest";
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("template_file", &T::template_file), field("template_size", &T::template_size),
      field("expected_center", &T::expected_center), field("expected_top_left", &T::expected_top_left),
      field("screen", &T::screen, kDefault), field("kind", &T::kind, kDefault));
};

template <>
struct k7::json::Record<k7::chrome::ChromeManifest> {
  using T = k7::chrome::ChromeManifest;
  static constexpr std::string_view name = "ChromeManifest";
  static constexpr auto fields = std::make_tuple(
      field("resolution", &T::resolution), field("source_screenshot", &T::source_screenshot),
      field("source_dimensions", &T::source_dimensions), field("k7_screen", &T::k7_screen),
      field("notes", &T::notes, kDefault), field("chrome_landmarks", &T::chrome_landmarks));
};
