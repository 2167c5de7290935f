#pragma once
// Pixel-layout conversions, the orange feature map and cropping.
#include <cstdint>

#include "image/image.h"

namespace k7::image {

// Rec. 709 luma (0.2126 R + 0.7152 G + 0.0722 B) in 16-bit fixed point, rounded to nearest. The weights sum to
// exactly 1, so a grey pixel keeps its value.
inline std::uint8_t luma709(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return std::uint8_t((13933u * r + 46871u * g + 4732u * b + 32768u) >> 16);
}

// The orange feature of one RGB pixel: min(R, G) - B when positive, else 0.
inline std::uint8_t orange_feature(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int m = r < g ? r : g;
  return std::uint8_t(m > b ? m - b : 0);
}

// The standard grey conversion: luma of colour pixels, grey pixels as they are; alpha ignored.
Gray8 to_gray(ImageView image);
// Grey pixels repeated into R, G and B; alpha dropped.
Rgb8 to_rgb(ImageView image);
// Alpha 255 where the image has none.
Rgba8 to_rgba(ImageView image);
// min(R, G) - B per pixel where positive, else 0, from R, G and B alone (a grey image gives all zeros).
Gray8 orange_feature_map(ImageView image);

// The grey conversion or the orange feature map of a rectangle of `image` (which must lie inside it), written to
// `dst` row by row, rows `dst_stride` bytes apart.
enum class Conversion { gray, orange };
void convert_into(ImageView image, Rect rect, Conversion conversion, std::uint8_t* dst, std::size_t dst_stride);

// Copies of a rectangle, which must lie inside the image.
Gray8 crop(const Gray8& image, Rect rect);
Gray8 crop_gray(ImageView image, Rect rect);    // to_gray of the rectangle
Gray8 crop_orange(ImageView image, Rect rect);  // orange_feature_map of the rectangle

}  // namespace k7::image
