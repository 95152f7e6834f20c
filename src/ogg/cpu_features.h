// What the x86 processor and the operating system allow the faster checksum
// forms to use. Every answer is false on other processor families.
#ifndef KORRIN_OGG_CPU_FEATURES_H_
#define KORRIN_OGG_CPU_FEATURES_H_

namespace korrin {

// Carry-less multiplication of 128-bit registers (PCLMULQDQ), with SSE4.1.
bool cpu_pclmulqdq_usable();

// AVX2, with the operating system saving the 256-bit registers.
bool cpu_avx2_usable();

// Carry-less multiplication of 256-bit registers (VPCLMULQDQ), with AVX2.
bool cpu_vpclmulqdq_usable();

}  // namespace korrin

#endif  // KORRIN_OGG_CPU_FEATURES_H_
