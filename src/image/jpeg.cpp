// JPEG through libjpeg(-turbo). Like libpng it reports errors by longjmp, so the calls into it happen inside small
// functions that hold only plain values.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "image/codec.h"

namespace k7::image {
namespace {

// jpeg_error_mgr must stay the first member, because libjpeg hands back a pointer to it and
// on_error_exit casts that pointer to the whole JpegError.
struct JpegError {
  jpeg_error_mgr mgr;
  char text[JMSG_LENGTH_MAX] = {};
  std::jmp_buf jump;
};

// libjpeg calls this on a fatal error. It stores the formatted message and jumps back to the
// setjmp of whichever helper made the failing call, so it never returns into libjpeg.
void on_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}
// Warnings and trace messages are dropped rather than printed.
void on_output_message(j_common_ptr) {}

struct JpegHeader {
  JDIMENSION width = 0;
  JDIMENSION height = 0;
  int components = 0;
  bool supported = true;
};

bool read_header(jpeg_decompress_struct* cinfo, JpegError* err, const std::uint8_t* data, std::size_t size,
                 JpegHeader* h) {
  // A longjmp back to this point makes the function return false, leaving the message in err->text
  // for the caller.
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  // CMYK and YCCK are reported through `supported` rather than as a failure, so the caller can
  // give its own message.
  if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
    h->supported = false;
    return true;
  }
  // Every other colour space is requested as RGB, so the output has one or three components.
  cinfo->out_color_space = cinfo->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_calc_output_dimensions(cinfo);
  h->width = cinfo->output_width;
  h->height = cinfo->output_height;
  h->components = cinfo->output_components;
  return true;
}

bool read_pixels(jpeg_decompress_struct* cinfo, JpegError* err, std::uint8_t* base, std::size_t row_bytes) {
  if (setjmp(err->jump)) return false;
  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = base + std::size_t(cinfo->output_scanline) * row_bytes;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

}  // namespace

Result<AnyImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail("invalid JPEG: empty file");
  // The destructor releases libjpeg's state when decode_jpeg returns, whichever path it takes.
  Decompressor d;
  JpegError err;
  d.cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error_exit;
  err.mgr.output_message = on_output_message;
  JpegHeader h;
  if (!read_header(&d.cinfo, &err, bytes.data(), bytes.size(), &h)) return fail("invalid JPEG: {}", err.text);
  if (!h.supported) return fail("invalid JPEG: CMYK images are not supported");
  if (h.components != 1 && h.components != 3) return fail("invalid JPEG: unsupported pixel layout");
  // The size is checked in 64 bits before anything is allocated. For example, 20000 x 20000 x 3 =
  // 1.2e9 bytes is over the 2^30 limit and fails here.
  if (std::uint64_t(h.width) * h.height * h.components > kMaxDecodedBytes)
    return fail("invalid JPEG: image too large ({}x{})", h.width, h.height);
  AnyImage image;
  std::uint8_t* base = nullptr;
  if (h.components == 1) {
    // The image is stored in the variant first and the pointer is taken from that stored copy, so
    // the pointer stays valid while the pixel rows are written into it.
    base = std::get<Gray8>(image = Gray8(h.width, h.height)).pixels.data();
  } else {
    base = std::get<Rgb8>(image = Rgb8(h.width, h.height)).pixels.data();
  }
  // Rows are packed, so each scanline lands at its index times width × components bytes.
  if (!read_pixels(&d.cinfo, &err, base, std::size_t(h.width) * h.components)) return fail("invalid JPEG: {}", err.text);
  return image;
}

}  // namespace k7::image
