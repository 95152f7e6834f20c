// Code built for instructions the rest of the program may not assume, and the
// stand-ins of a checksum form on processor families that lack it.
//
// A form's functions sit between KORRIN_TARGET_BEGIN("features") and
// KORRIN_TARGET_END: only they may use those instructions, so the file still
// builds for the family's baseline processor, and the form's _supported
// function tells at run time whether they may be called. clang reads its own
// pragma for the region; GCC reads the other.
#ifndef KORRIN_BASE_TARGET_REGION_H_
#define KORRIN_BASE_TARGET_REGION_H_

#define KORRIN_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define KORRIN_TARGET_BEGIN(features) \
  KORRIN_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define KORRIN_TARGET_END KORRIN_PRAGMA(clang attribute pop)
#else
#define KORRIN_TARGET_BEGIN(features) \
  KORRIN_PRAGMA(GCC push_options)     \
  KORRIN_PRAGMA(GCC target(features))
#define KORRIN_TARGET_END KORRIN_PRAGMA(GCC pop_options)
#endif

// Where the processor family has no such instructions, the form is never
// supported and hands every input to the form it would have fallen back to.
#define KORRIN_CHECKSUM_FORM_ABSENT(form, fallback)                     \
  bool form##_supported() { return false; }                             \
  uint32_t form(uint32_t crc, const unsigned char* data, size_t size) { \
    return fallback(crc, data, size);                                   \
  }

#endif  // KORRIN_BASE_TARGET_REGION_H_
