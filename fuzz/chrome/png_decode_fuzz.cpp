// Any bytes as a PNG: decoding never crashes, and a decoded image converts and encodes back to the same pixels.
#include <cstdint>
#include <cstdlib>

#include "image/codec.h"
#include "image/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = k7::image::decode_png({data, size});
  if (!image) return 0;
  const k7::image::ImageView view(*image);
  if (view.width > 4096 || view.height > 4096) return 0;
  (void)k7::image::to_gray(view);
  (void)k7::image::orange_feature_map(view);
  auto encoded = k7::image::encode_png(view);
  if (!encoded) std::abort();
  auto back = k7::image::decode_png(*encoded);
  if (!back || *back != *image) std::abort();
  return 0;
}
