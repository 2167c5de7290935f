#pragma once
// The instruction sets beyond the baseline that the vector kernels use, as this processor runs them. Each
// kernel that has a faster variant asks here, once per process; every variant gives the same results.
namespace k7::cpu {

// AVX2.
bool has_avx2();

// AVX-512 VNNI with the F, BW, DQ and VL subsets that the 8-bit dot-product kernels also use.
bool has_avx512_vnni();

}  // namespace k7::cpu
