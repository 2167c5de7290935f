/*
 * Converts 8-bit images of one to four channels into grey, orange-feature, RGB and RGBA images.
 * by_channels turns the runtime channel count into a template argument, so each per-pixel loop is
 * compiled for a single layout. convert_rows serves the grey and orange crops row by row into
 * caller storage with a given stride. convert_rect builds the RGB and RGBA copies through a
 * per-pixel lambda. A channel count other than 1, 2 or 3 is handled as four channels.
 */
#include "image/convert.h"

#include <cstring>

namespace k7::image {
namespace {

// Runs `pixel(src, dst)` over a rectangle of a C-channel image into an image of D channels.
template <int C, int D, class F>
Image8<D> convert_rect(ImageView image, Rect r, F pixel) {
  // No bounds are checked: source rows are addressed from r.y and r.x directly, so the rectangle
  // must lie inside `image`.
  Image8<D> out(r.width, r.height);
  for (std::uint32_t y = 0; y < r.height; ++y) {
    const std::uint8_t* s = image.row(r.y + y) + std::size_t(r.x) * C;
    std::uint8_t* d = out.row(y);
    for (std::uint32_t x = 0; x < r.width; ++x) pixel(s + std::size_t(x) * C, d + std::size_t(x) * D);
  }
  return out;
}

template <int C>
void convert_rows(ImageView image, Rect r, Conversion conversion, std::uint8_t* dst, std::size_t stride) {
  for (std::uint32_t y = 0; y < r.height; ++y) {
    const std::uint8_t* __restrict s = image.row(r.y + y) + std::size_t(r.x) * C;
    std::uint8_t* __restrict d = dst + y * stride;
    // For one- and two-channel images the grey value is channel 0, and stepping by C skips the
    // alpha byte. With no colour present, the orange feature is zero everywhere.
    if constexpr (C <= 2) {
      if (conversion == Conversion::orange) {
        std::memset(d, 0, r.width);
      } else {
        for (std::uint32_t x = 0; x < r.width; ++x) d[x] = s[std::size_t(x) * C];
      }
    } else {
      // On whole 32-bit pixels where there are four channels, so that the loops vectorise.
      auto channels = [s](std::uint32_t x, std::uint32_t& red, std::uint32_t& green, std::uint32_t& blue) {
        // The four bytes are loaded as one word and split by shifts and masks; the alpha byte is
        // never used.
        if constexpr (C == 4) {
          std::uint32_t px;
          std::memcpy(&px, s + 4 * std::size_t(x), 4);
          red = px & 0xFF, green = (px >> 8) & 0xFF, blue = (px >> 16) & 0xFF;
        } else {
          red = s[C * x], green = s[C * x + 1], blue = s[C * x + 2];
        }
      };
      if (conversion == Conversion::gray) {
        for (std::uint32_t x = 0; x < r.width; ++x) {
          std::uint32_t red, green, blue;
          channels(x, red, green, blue);
          d[x] = luma709(red, green, blue);
        }
      } else {
        for (std::uint32_t x = 0; x < r.width; ++x) {
          std::uint32_t red, green, blue;
          channels(x, red, green, blue);
          // The difference is taken in signed ints so that a blue channel above min(R, G) does not
          // wrap around. For example, R 200, G 150, B 40 gives 150 - 40 = 110, while R 100, G 120,
          // B 130 gives -30, which is stored as 0.
          const std::int32_t v = std::int32_t(red < green ? red : green) - std::int32_t(blue);
          d[x] = std::uint8_t(v > 0 ? v : 0);
        }
      }
    }
  }
}

template <class F>
auto by_channels(ImageView image, F f) {
  switch (image.channels) {
    case 1: return f.template operator()<1>();
    case 2: return f.template operator()<2>();
    case 3: return f.template operator()<3>();
    // The default branch takes 4 and every other count not listed above.
    default: return f.template operator()<4>();
  }
}

Rect whole(ImageView image) { return {0, 0, image.width, image.height}; }

}  // namespace

void convert_into(ImageView image, Rect rect, Conversion conversion, std::uint8_t* dst, std::size_t dst_stride) {
  // The generic lambda receives, as its template parameter, the channel count that by_channels
  // chose.
  by_channels(image, [&]<int C>() { convert_rows<C>(image, rect, conversion, dst, dst_stride); });
}

Gray8 crop_gray(ImageView image, Rect rect) {
  Gray8 out(rect.width, rect.height);
  // The output rows are packed, so the stride is the rectangle's width.
  convert_into(image, rect, Conversion::gray, out.pixels.data(), rect.width);
  return out;
}

Gray8 crop_orange(ImageView image, Rect rect) {
  Gray8 out(rect.width, rect.height);
  convert_into(image, rect, Conversion::orange, out.pixels.data(), rect.width);
  return out;
}

Gray8 to_gray(ImageView image) { return crop_gray(image, whole(image)); }
Gray8 orange_feature_map(ImageView image) { return crop_orange(image, whole(image)); }

Rgb8 to_rgb(ImageView image) {
  return by_channels(image, [&]<int C>() {
    return convert_rect<C, 3>(image, whole(image), [](const std::uint8_t* s, std::uint8_t* d) {
      if constexpr (C <= 2) {
        d[0] = d[1] = d[2] = s[0];
      } else {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      }
    });
  });
}

Rgba8 to_rgba(ImageView image) {
  return by_channels(image, [&]<int C>() {
    return convert_rect<C, 4>(image, whole(image), [](const std::uint8_t* s, std::uint8_t* d) {
      if constexpr (C <= 2) {
        d[0] = d[1] = d[2] = s[0];
        // A grey + alpha source keeps its alpha; a plain grey or RGB source gets full opacity,
        // 255.
        d[3] = C == 2 ? s[1] : 255;
      } else {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
        d[3] = C == 4 ? s[3] : 255;
      }
    });
  });
}

Gray8 crop(const Gray8& image, Rect r) {
  Gray8 out(r.width, r.height);
  // With one byte per pixel, each row is a single memcpy that starts at column r.x of the source
  // row.
  for (std::uint32_t y = 0; y < r.height; ++y) std::memcpy(out.row(y), image.row(r.y + y) + r.x, r.width);
  return out;
}

}  // namespace k7::image
