// Processor families without dedicated kernels use the portable one only.
#include "image/match_kernels.h"

namespace k7::image::detail {

std::span<const NamedKernel> cpu_kernels() { return {}; }

}  // namespace k7::image::detail
