// PNG through libpng. libpng reports errors by longjmp, so every call into it happens inside a small function that
// holds only plain values (no destructors are skipped); buffers are allocated outside those functions.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "image/codec.h"

namespace k7::image {
namespace {

// Holds the state of one decode or encode call. Each libpng callback reaches it through the error
// pointer given at create time. The read fields serve decoding and `out` serves encoding. `jump`
// is armed by whichever of read_header, read_pixels or write_all is running.
struct PngIo {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  std::vector<std::uint8_t>* out = nullptr;
  // on_error copies libpng's message here, cut by snprintf to 199 characters plus the terminator,
  // so that the caller can still format it into its failure after the longjmp.
  char error[200] = {};
  std::jmp_buf jump;
};

// decode_png and encode_png pass &io as the error pointer, so every callback recovers the same
// PngIo.
PngIo& io_of(png_structp png) { return *static_cast<PngIo*>(png_get_error_ptr(png)); }

// Never returns. It records the message (a null one becomes "unknown error") and jumps back to the
// armed setjmp, whose wrapper then returns false.
void on_error(png_structp png, png_const_charp message) {
  PngIo& io = io_of(png);
  std::snprintf(io.error, sizeof io.error, "%s", message ? message : "unknown error");
  std::longjmp(io.jump, 1);
}
// Warnings are dropped and decoding carries on.
void on_warning(png_structp, png_const_charp) {}

// Serves reads from the caller's buffer.
void on_read(png_structp png, png_bytep dst, png_size_t n) {
  PngIo& io = io_of(png);
  // Compared as `n > size - pos`, because pos never passes size and so nothing can wrap. With size
  // 100, pos 96 and n 8, 8 > 4 raises an error instead of reading past the data.
  if (n > io.size - io.pos) png_error(png, "unexpected end of data");
  std::memcpy(dst, io.data + io.pos, n);
  io.pos += n;
}

void on_write(png_structp png, png_bytep src, png_size_t n) {
  PngIo& io = io_of(png);
  // A failed allocation is turned into a libpng error, which jumps back to write_all and is
  // reported as "out of memory".
  try {
    io.out->insert(io.out->end(), src, src + n);
  } catch (...) {
    png_error(png, "out of memory");
  }
}
// Output only grows a vector in memory, so a flush has nothing to do.
void on_flush(png_structp) {}

// The layout after read_header's conversions; row_bytes is what libpng will write for each row.
struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;
  std::size_t row_bytes = 0;
};

// Reads the header and sets up the conversion to 8-bit grey, grey + alpha, RGB or RGBA.
bool read_header(png_structp png, png_infop info, PngHeader* h) {
  // setjmp gives 0 when armed and nonzero when on_error jumps back; the function then returns
  // false with io.error filled.
  if (setjmp(io_of(png).jump)) return false;
  // Headers wider or taller than 65536 pixels fail inside png_read_info.
  png_set_user_limits(png, 1u << 16, 1u << 16);
  png_read_info(png, info);
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // These conversions ask for 8-bit samples: palette to RGB, low-depth grey widened, tRNS to an
  // alpha channel, 16-bit samples scaled down.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  // With interlace handling on, png_read_image runs every pass and leaves whole rows.
  png_set_interlace_handling(png);
  // Applies the conversions, so the channel count and row bytes read below describe the converted
  // rows.
  png_read_update_info(png, info);
  h->width = png_get_image_width(png, info);
  h->height = png_get_image_height(png, info);
  h->channels = png_get_channels(png, info);
  h->row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Same jump pattern. `rows` point into the image's pixel buffer, which the caller allocates before
// this call.
bool read_pixels(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(io_of(png).jump)) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Frees the structs on every return path of decode_png, including when the info struct was never
  // created.
  ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

template <int C>
AnyImage make_image(png_uint_32 w, png_uint_32 h) {
  return Image8<C>(w, h);
}

// True when every chunk up to IEND lies wholly inside the data. libpng allocates a chunk's declared length before
// reading it, so a truncated file that claims a huge chunk is refused here instead.
bool chunks_fit(std::span<const std::uint8_t> bytes) {
  // Starts past the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte CRC, hence the 12. pos only advances after the fit check, so it never passes size and
  // the subtraction cannot wrap. A chunk declaring 1000 bytes with 50 left gives 1012 > 50 and
  // returns false.
  std::size_t pos = 8;
  while (bytes.size() - pos >= 12) {
    const std::uint64_t length = std::uint64_t(bytes[pos]) << 24 | std::uint64_t(bytes[pos + 1]) << 16 |
                                 std::uint64_t(bytes[pos + 2]) << 8 | bytes[pos + 3];
    if (length + 12 > bytes.size() - pos) return false;
    if (std::memcmp(bytes.data() + pos + 4, "IEND", 4) == 0) return true;
    pos += std::size_t(length) + 12;
  }
  return false;
}

// Pointer to the first pixel byte of whichever Image8 the variant holds.
std::uint8_t* pixel_data(AnyImage& image) {
  return std::visit([](auto& i) { return i.pixels.data(); }, image);
}

}  // namespace

// The steps run in order: signature, chunk walk, libpng structs, header, size limit, allocation,
// row pointers, pixels.
Result<AnyImage> decode_png(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return fail("invalid PNG: not a PNG file");
  if (!chunks_fit(bytes)) return fail("invalid PNG: unexpected end of data");
  PngIo io;
  io.data = bytes.data();
  io.size = bytes.size();
  ReadStructs s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
  if (!s.png) return fail("invalid PNG: out of memory");
  s.info = png_create_info_struct(s.png);
  if (!s.info) return fail("invalid PNG: out of memory");
  png_set_read_fn(s.png, &io, on_read);

  PngHeader h;
  if (!read_header(s.png, s.info, &h)) return fail("invalid PNG: {}", io.error);
  // Rows must be tightly packed 8-bit samples, because the row pointers below step through the
  // image buffer in row_bytes steps.
  if (h.channels < 1 || h.channels > 4 || h.row_bytes != std::size_t(h.width) * h.channels)
    return fail("invalid PNG: unsupported pixel layout");
  // Multiplied in 64 bits, so 65536 x 65536 x 4 = 2^34 cannot wrap before the comparison.
  if (std::uint64_t(h.width) * h.height * h.channels > kMaxDecodedBytes)
    return fail("invalid PNG: image too large ({}x{})", h.width, h.height);

  AnyImage image;
  switch (h.channels) {
    case 1: image = make_image<1>(h.width, h.height); break;
    case 2: image = make_image<2>(h.width, h.height); break;
    case 3: image = make_image<3>(h.width, h.height); break;
    // Only 4 reaches here, since the check above limits channels to 1..4.
    default: image = make_image<4>(h.width, h.height); break;
  }
  std::vector<png_bytep> rows(h.height);
  std::uint8_t* base = pixel_data(image);
  for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = base + std::size_t(y) * h.row_bytes;
  if (!read_pixels(s.png, s.info, rows.data())) return fail("invalid PNG: {}", io.error);
  return image;
}

namespace {

// The channel count indexes kColor: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA. encode_png has already
// checked 1..4. Output is 8-bit and not interlaced.
bool write_all(png_structp png, png_infop info, const ImageView* image, png_bytepp rows) {
  if (setjmp(io_of(png).jump)) return false;
  static constexpr int kColor[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, image->width, image->height, 8, kColor[image->channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStructs() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(ImageView image) {
  if (image.empty()) return fail("cannot encode an empty image as PNG");
  if (image.channels < 1 || image.channels > 4) return fail("cannot encode {} channels as PNG", image.channels);
  std::vector<std::uint8_t> out;
  PngIo io;
  io.out = &out;
  WriteStructs s;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
  if (!s.png) return fail("encode PNG: out of memory");
  s.info = png_create_info_struct(s.png);
  if (!s.info) return fail("encode PNG: out of memory");
  png_set_write_fn(s.png, &io, on_write, on_flush);
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.row(y));
  // On failure, `out` may hold partial bytes; only the error is returned.
  if (!write_all(s.png, s.info, &image, rows.data())) return fail("encode PNG: {}", io.error);
  return out;
}

}  // namespace k7::image
