// What the processor and the operating system allow the faster checksum
// forms to use.
#ifndef KORRIN_OGG_CPU_FEATURES_H_
#define KORRIN_OGG_CPU_FEATURES_H_

namespace korrin {

// The instructions the checksum forms are built on. A field is true only
// where the instructions may be executed: the processor has them and, for
// the 256-bit and 512-bit registers, the operating system saves them. Fields
// of another processor family are false.
struct cpu_features {
  bool pclmulqdq = false;   // x86: 128-bit carry-less multiply (PCLMULQDQ), with SSE4.1
  bool avx2 = false;        // x86: AVX2
  bool vpclmulqdq = false;  // x86: 256-bit carry-less multiply (VPCLMULQDQ)
  bool avx512 = false;      // x86: AVX-512 F, BW and VL, with the 512-bit and mask registers saved
  bool pmull = false;       // arm64: 64-bit polynomial multiply (PMULL)
};

// Asks the processor (x86: cpuid and xgetbv) or the kernel (arm64 Linux: the
// hardware capabilities of the auxiliary vector).
cpu_features cpu_detect_features();

// Single answers of cpu_detect_features.
bool cpu_pclmulqdq_usable();
bool cpu_avx2_usable();
bool cpu_vpclmulqdq_usable();  // with AVX2 usable too
bool cpu_avx512_usable();
bool cpu_pmull_usable();

}  // namespace korrin

#endif  // KORRIN_OGG_CPU_FEATURES_H_
