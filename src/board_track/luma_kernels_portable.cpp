// The patch matching's kernels where this build has no vector variants: the portable ones.
#include "board_track/luma_kernel_table.h"

namespace k7::board_track::detail {

const LumaKernelTable& fastest_kernels() {
  static const LumaKernelTable portable{luma_row_portable, halving_row_sums_portable,
                                        &portable_correlate_kernels(), accumulate_row, block_portable};
  return portable;
}

}  // namespace k7::board_track::detail
