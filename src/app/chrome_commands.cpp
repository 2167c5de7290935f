/*
 * Handles the manual chrome commands. It replaces the locked loaded-manifest slot in the shared
 * state with a freshly read manifest folder, and detects that manifest's landmarks in an image
 * file. It also installs learned anchors into a manifest.
 */
#include "app/chrome_commands.h"

#include "chrome/detection.h"
#include "chrome/fit.h"
#include "chrome/learned_anchors.h"
#include "image/codec.h"
#include "util/path.h"

namespace k7::app {

Result<std::string> load_chrome_manifest_command(const json::CommandArgs& args, CommandContext& ctx) {
  const auto dir = K7_TRY(args.get<std::string>("manifestDir"));
  // The argument is UTF-8 text; a failed conversion is reported with the text as given.
  auto folder = path_from_utf8(dir);
  if (!folder) return fail("read manifest {}: {}", dir, folder.error());
  auto prepared = K7_TRY(chrome::read_chrome_manifest(*folder));
  const std::uint64_t count = prepared.landmarks.size();
  *ctx.state.loaded_manifest.lock() = std::move(prepared);
  return json::to_compact(count);
}

Result<std::string> detect_from_file_command(const json::CommandArgs& args, CommandContext& ctx) {
  const auto path = K7_TRY(args.get<std::string>("imagePath"));
  // The manifest lock is held from here to the reply, through the image decode and detection.
  auto loaded = ctx.state.loaded_manifest.lock();
  if (!loaded->has_value()) return fail_text("chrome manifest not loaded — call load_chrome_manifest first");
  auto file = path_from_utf8(path);
  if (!file) return fail("open {}: {}", path, file.error());
  auto image = image::decode_image_file(*file);
  if (!image) return fail("open {}: {}", path, image.error());
  const chrome::ChromeDetection detection = chrome::detect_chrome_landmarks(**loaded, *image);
  const chrome::CanvasFit canvas = chrome::fit_canvas_transform(detection);
  // The reply is written by hand as one object holding the detection entry and then the canvas
  // entry.
  json::Writer w;
  w.begin_object();
  chrome::write_chrome_detection_entry(w, detection);
  chrome::write_canvas_fit_entry(w, canvas);
  w.end_object();
  return w.take();
}

void load_learned_anchors(AppState& state, const std::filesystem::path& manifest_folder,
                          chrome::PreparedChromeManifest& manifest) {
  // The path is copied out of a temporary guard, which is destroyed at the end of this statement.
  const std::optional<std::filesystem::path> dir = *state.learned_anchors_dir.lock();
  chrome::load_learned_anchors(dir, manifest_folder, manifest);
}

}  // namespace k7::app
