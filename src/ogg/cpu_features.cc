#include "ogg/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KORRIN_CPU_X86 1
#elif defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#define KORRIN_CPU_ARM64_LINUX 1
#endif

namespace korrin {

#if KORRIN_CPU_X86

namespace {

// cpuid leaf 7's feature bits in ebx and ecx; zero where the leaf is missing.
struct leaf7 {
  unsigned int ebx = 0;
  unsigned int ecx = 0;
};

leaf7 read_leaf7() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return leaf7{};
  return leaf7{ebx, ecx};
}

// Whether the operating system saves the SSE and AVX registers on a context
// switch (XCR0 bits 1 and 2); without that, AVX instructions fault.
bool ymm_state_saved() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
  unsigned int xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  return (xcr0 & 6) == 6;
}

// Whether the operating system also saves the AVX-512 state: the mask
// registers and both halves of the 512-bit registers (XCR0 bits 5, 6 and 7)
// besides the SSE and AVX registers; without that, AVX-512 instructions
// fault.
bool zmm_state_saved() {
  if (!ymm_state_saved()) return false;
  unsigned int xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  return (xcr0 & 0xE6) == 0xE6;
}

}  // namespace

cpu_features cpu_detect_features() {
  cpu_features features;
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    features.pclmulqdq = (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
  }
  const leaf7 leaf = read_leaf7();
  features.avx2 = ymm_state_saved() && (leaf.ebx & bit_AVX2) != 0;
  features.vpclmulqdq = features.avx2 && (leaf.ecx & bit_VPCLMULQDQ) != 0;
  features.avx512 = zmm_state_saved() && (leaf.ebx & bit_AVX512F) != 0 &&
                    (leaf.ebx & bit_AVX512BW) != 0 && (leaf.ebx & bit_AVX512VL) != 0;
  return features;
}

#elif KORRIN_CPU_ARM64_LINUX

// The kernel's hardware capability bit for PMULL (HWCAP_PMULL in the kernel's
// arm64 headers), named here so the C library's headers are enough.
constexpr unsigned long hwcap_pmull = 1ul << 4;

cpu_features cpu_detect_features() {
  cpu_features features;
  features.pmull = (getauxval(AT_HWCAP) & hwcap_pmull) != 0;
  return features;
}

#else

cpu_features cpu_detect_features() { return cpu_features{}; }

#endif

bool cpu_pclmulqdq_usable() { return cpu_detect_features().pclmulqdq; }
bool cpu_avx2_usable() { return cpu_detect_features().avx2; }
bool cpu_vpclmulqdq_usable() { return cpu_detect_features().vpclmulqdq; }
bool cpu_avx512_usable() { return cpu_detect_features().avx512; }
bool cpu_pmull_usable() { return cpu_detect_features().pmull; }

}  // namespace korrin
