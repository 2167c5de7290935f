// Any index.json beside a few anchor images: loading never crashes, and every anchor it keeps is usable.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "chrome/learned_anchors.h"
#include "image/codec.h"

namespace {

// Per-process scratch folder holding the anchor images and the index.json that each input
// rewrites; it is created in LLVMFuzzerInitialize and removed at exit.
std::filesystem::path folder;

// Pixel i holds i * 37 cut to a byte (pixel 7: 259 becomes 3), so no image is flat; a failed write
// aborts before any input runs.
void write_image(const char* name, std::uint32_t w, std::uint32_t h) {
  k7::image::Gray8 g(w, h);
  for (std::size_t i = 0; i < g.pixels.size(); ++i) g.pixels[i] = std::uint8_t(i * 37);
  if (!k7::image::write_png_file(folder / name, g)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = std::filesystem::temp_directory_path() / ("k7-anchor-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  write_image("a.png", 8, 8);
  write_image("board-anchor-center.png", 40, 30);
  // Seven pixels wide: under the 8-pixel minimum that every anchor the loader keeps must meet.
  write_image("small.png", 7, 20);
  std::atexit([] { std::filesystem::remove_all(folder); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Truncated, so nothing of the previous input remains in the index.
  std::ofstream(folder / "index.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  for (const auto& [name, anchor] : k7::chrome::load_learned_anchor_index(folder)) {
    if (anchor.templ.width < 8 || anchor.templ.height < 8 || anchor.width != anchor.templ.width ||
        anchor.height != anchor.templ.height)
      std::abort();
  }
  return 0;
}
