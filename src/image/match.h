#pragma once
// Template matching by normalised cross-correlation without mean subtraction.
#include "image/image.h"

namespace k7::image {

// Scores every placement of `templ` inside `image`: a (w - tw + 1) x (h - th + 1) map whose value at (x, y) is
// sum(I * T) / sqrt(sum(I^2) * sum(T^2)) over the template's pixels, with pixel values 0..255 as they are; where the
// product under the root is not positive the value is the plain sum(I * T) (0 for an all-zero window or template).
// The sums are exact integers; the division is done once in double precision and stored as f32. Rows of the map are
// computed in parallel on the thread pool. A template larger than the image, or empty, gives an empty map.
ScoreMap match_template(const Gray8& image, const Gray8& templ);

// The same into `out`, reusing its storage.
void match_template_into(const Gray8& image, const Gray8& templ, ScoreMap& out);

}  // namespace k7::image
