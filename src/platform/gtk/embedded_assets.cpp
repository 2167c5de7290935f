/*
 * Finds embedded files by exact path and expands their Brotli-compressed bytes into a string of
 * the recorded decoded size.
 */
#include "platform/gtk/embedded_assets.h"

#include <brotli/decode.h>

namespace k7::platform::gtk {

const EmbeddedAsset* find_asset(EmbeddedAssets assets, std::string_view path) {
  for (const EmbeddedAsset& a : assets) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

Result<std::string> decode_asset(const EmbeddedAsset& asset) {
  std::string out(asset.decoded_size, '\0');
  std::size_t size = out.size();
  const BrotliDecoderResult r =
      BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<std::uint8_t*>(out.data()));
  // Anything but full success, or a stream shorter than decoded_size, fails with one text naming
  // the path.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decoded_size) {
    return fail("decode embedded file {}: corrupt brotli stream", asset.path);
  }
  return out;
}

}  // namespace k7::platform::gtk
