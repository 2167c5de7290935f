#pragma once
// Triangle-filter resampling of grey images.
#include <cstdint>

#include "image/image.h"

namespace k7::image {

// Resizes to width x height with the triangle filter: output pixel o samples input position (o + 0.5) * in/out with
// linear weights 1 - |d| / k over the support k = max(in/out, 1) (widened by the scale ratio when shrinking), the
// weights normalised to sum 1; the two axes are filtered one after the other and rounded to nearest once.
// An image already of that size is copied; a zero width or height gives an empty image.
Gray8 resize_triangle(const Gray8& image, std::uint32_t width, std::uint32_t height);
// The same of a rectangle of a grey image (one channel; the rectangle must lie inside it), without copying it first.
Gray8 resize_triangle(ImageView gray, Rect region, std::uint32_t width, std::uint32_t height);

}  // namespace k7::image
