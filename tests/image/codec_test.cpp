/*
 * Tests image file decoding and encoding: PNG round trips for one to four channels, JPEG files
 * made here with libjpeg and decoded by extension, the exact one-line error text for each kind of
 * failing file, and a pass over an outside PNG corpus. The fixture gives each test a folder under
 * the temporary path, made in SetUp and removed with its contents in TearDown, and write drops
 * byte buffers into it. decode_image_file returns a result holding a variant of Image8 layouts, so
 * each check goes has_value, then which alternative, then the pixels.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "image/codec.h"
#include "image/convert.h"

namespace k7::image {
namespace {

namespace fs = std::filesystem;

class Codec : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name depends only on the process id, so every test in one run reuses the same folder;
    // TearDown must empty it before the next test starts.
    dir_ = fs::temp_directory_path() / ("k7-codec-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // No parent folders are made, so `name` must be a plain file name; an existing file is
    // truncated.
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return dir_ / name;
  }
  fs::path dir_;
};

template <int C>
Image8<C> pattern(std::uint32_t w, std::uint32_t h) {
  Image8<C> img(w, h);
  // Each byte is i*37 + i/5, kept to its low 8 bits, so neighbouring channels differ: i=0 gives 0,
  // i=5 gives 185+1=186. A swapped or dropped channel then fails the equality check.
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = std::uint8_t(i * 37 + i / 5);
  return img;
}

TEST_F(Codec, PngRoundTripKeepsEveryLayout) {
  auto check = [&]<int C>(Image8<C> img) {
    // The upper-case extension checks that PNG is still chosen when the extension is not lower
    // case.
    const fs::path path = dir_ / ("layout" + std::to_string(C) + ".PNG");
    ASSERT_TRUE(write_png_file(path, img).has_value());
    auto back = decode_image_file(path);
    ASSERT_TRUE(back.has_value()) << back.error();
    // The decoded alternative must keep the channel count that was written, so a two-channel PNG
    // comes back as Image8<2>, not widened.
    ASSERT_TRUE(std::holds_alternative<Image8<C>>(*back)) << C;
    EXPECT_EQ(std::get<Image8<C>>(*back), img);
  };
  check(pattern<1>(7, 5));
  check(pattern<2>(3, 9));
  check(pattern<3>(16, 1));
  check(pattern<4>(5, 5));
  // An empty default Gray8 has nothing to encode and must be refused.
  EXPECT_FALSE(encode_png(Gray8()).has_value());
}

// Compresses tightly packed rows into an in-memory JPEG: one component is written as greyscale,
// any other count as RGB. Quality 98 keeps the loss small enough for the tolerance used below.
std::vector<std::uint8_t> encode_jpeg(const std::uint8_t* pixels, int w, int h, int components) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates `out` and sets `size` when compression finishes; the bytes are copied out
  // and the buffer freed with std::free below.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 98, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // JSAMPROW is a pointer to non-const samples, hence the cast; the row starts at
    // next_scanline*w*components, so row 2 of a 32-wide RGB image starts at byte 192.
    JSAMPROW row = const_cast<JSAMPROW>(pixels + std::size_t(c.next_scanline) * w * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

TEST_F(Codec, JpegDecodesGreyAndColourByExtension) {
  Rgb8 rgb(32, 16);
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      std::uint8_t* p = rgb.at(x, y);
      // Red steps by 8 across x (0 to 248) and green by 16 down y (0 to 240): smooth gradients
      // that survive lossy compression within the tolerance.
      p[0] = std::uint8_t(x * 8), p[1] = std::uint8_t(y * 16), p[2] = 128;
    }
  const Gray8 gray = to_gray(rgb);
  // Both spellings must pick the JPEG decoder, so matching is by extension and ignores case.
  for (const char* ext : {".jpg", ".JPEG"}) {
    auto colour = decode_image_file(write(std::string("c") + ext, encode_jpeg(rgb.pixels.data(), 32, 16, 3)));
    ASSERT_TRUE(colour.has_value()) << colour.error();
    ASSERT_TRUE(std::holds_alternative<Rgb8>(*colour));
    const Rgb8& c = std::get<Rgb8>(*colour);
    ASSERT_EQ(c.width, 32u);
    ASSERT_EQ(c.height, 16u);
    // JPEG is lossy, so each channel may differ from the source by up to 12.
    for (std::size_t i = 0; i < c.pixels.size(); ++i) ASSERT_NEAR(c.pixels[i], rgb.pixels[i], 12) << i;
  }
  // A one-component JPEG must come back as Gray8, not expanded to Rgb8.
  auto grey = decode_image_file(write("g.jpeg", encode_jpeg(gray.pixels.data(), 32, 16, 1)));
  ASSERT_TRUE(grey.has_value()) << grey.error();
  EXPECT_TRUE(std::holds_alternative<Gray8>(*grey));
}

TEST_F(Codec, FailuresAreOneLineOfText) {
  // A valid 20x20 RGB PNG whose bytes are reused under wrong names and truncated below.
  const auto png = *encode_png(pattern<3>(20, 20));
  struct Case {
    fs::path path;
    std::string text;
  };
  // The decoder follows the extension, not the content, so PNG bytes named .jpg fail as JPEG; a
  // missing file reports the system's text, and the first 60 bytes of a PNG end inside its data.
  const Case cases[] = {
      {dir_ / "missing.png", "No such file or directory"},
      {write("frame.bmp", png), "unknown image format (file extension \".bmp\")"},
      {write("frame", png), "unknown image format (no file extension)"},
      {write("text.png", {'h', 'e', 'l', 'l', 'o'}), "invalid PNG: not a PNG file"},
      {write("cut.png", std::vector<std::uint8_t>(png.begin(), png.begin() + 60)), "invalid PNG: unexpected end of data"},
      {write("png.jpg", png), "invalid JPEG: Not a JPEG file: starts with 0x89 0x50"},
      {write("empty.jpg", {}), "invalid JPEG: empty file"},
  };
  for (const Case& c : cases) {
    auto r = decode_image_file(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.text);
  }
}

// Width and height from a PNG's IHDR chunk.
std::pair<std::uint32_t, std::uint32_t> header_size(const std::vector<std::uint8_t>& b) {
  // Big-endian 32-bit read; width and height sit at offsets 16 and 20, after the 8-byte signature
  // and the IHDR chunk's 4-byte length and 4-byte type.
  auto be = [&](std::size_t o) { return std::uint32_t(b[o]) << 24 | std::uint32_t(b[o + 1]) << 16 | std::uint32_t(b[o + 2]) << 8 | b[o + 3]; };
  return {be(16), be(20)};
}

TEST(PngCorpus, DecodesEveryValidFileAndFailsCleanlyOnBrokenOnes) {
  const fs::path root = fs::path(K7_SHARED_DIR) / "png-corpus";
  // The corpus lives outside the tree, so its absence skips the test instead of failing it.
  if (!fs::is_directory(root)) GTEST_SKIP() << "PNG corpus not found at " << root;
  std::size_t valid = 0, broken = 0;
  for (const fs::path& dir : {root / "pngsuite", root / "testpngs"}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      // This comparison is case-sensitive, so only lower-case ".png" files are counted as valid
      // ones.
      if (e.path().extension() != ".png") continue;
      auto bytes = read_file_bytes(e.path());
      ASSERT_TRUE(bytes.has_value());
      auto img = decode_png(*bytes);
      ASSERT_TRUE(img.has_value()) << e.path() << ": " << img.error();
      // Whatever layout decodes, converting it must give one byte per pixel for grey and four for
      // RGBA.
      const ImageView v(*img);
      EXPECT_EQ(std::pair(v.width, v.height), header_size(*bytes)) << e.path();
      EXPECT_EQ(to_gray(v).pixels.size(), std::size_t(v.width) * v.height);
      EXPECT_EQ(to_rgba(v).pixels.size(), std::size_t(v.width) * v.height * 4);
      ++valid;
    }
  }
  for (const fs::path& dir : {root / "testpngs" / "crashers", root / "testpngs" / "badpal"}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      auto img = decode_image_file(e.path());
      // A broken file may still decode; only a failure is checked, and it must carry the PNG
      // prefix.
      if (!img.has_value()) {
        EXPECT_TRUE(img.error().starts_with("invalid PNG: ")) << e.path() << ": " << img.error();
      }
      ++broken;
    }
  }
  // Lower bounds keep an emptied corpus folder from passing with nothing checked.
  EXPECT_GT(valid, 100u);
  EXPECT_GT(broken, 20u);
}

}  // namespace
}  // namespace k7::image
