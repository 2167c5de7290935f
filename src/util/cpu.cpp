/*
 * Reports whether the processor supports AVX2, or AVX-512 with VNNI and its F, BW, DQ and VL
 * subsets. On x86 builds it uses the compiler's CPU detection and keeps each answer in a
 * function-local static computed on the first call; on other builds both answers are false.
 */
#include "util/cpu.h"

namespace k7::cpu {

#if defined(__x86_64__) || defined(__i386__)
bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

bool has_avx512_vnni() {
  // All five subsets must be present for a true answer.
  static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                                __builtin_cpu_supports("avx512vnni");
  return supported;
}
#else
bool has_avx2() { return false; }

bool has_avx512_vnni() { return false; }
#endif

}  // namespace k7::cpu
