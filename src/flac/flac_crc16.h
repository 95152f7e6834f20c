// The forms of the FLAC frame checksum (CRC-16, polynomial
// x^16 + x^15 + x^2 + 1, register 0, most significant bit first, no final
// XOR), which covers every byte of the audio: the checksum engine of the ogg
// layer (ogg/checksum_fold.h) run with x^16 times that polynomial, whose
// register's top half is this checksum. flac_crc16 (flac_format.h) takes the
// fastest form this processor can run.
#ifndef KORRIN_FLAC_FLAC_CRC16_H_
#define KORRIN_FLAC_FLAC_CRC16_H_

#include <cstddef>
#include <cstdint>

#include "ogg/checksum_fold.h"
#include "ogg/cpu_features.h"
#include "ogg/page.h"

namespace korrin {

// A form continues the checksum crc over size bytes (crc 0 for a fresh one).
using flac_crc16_function = uint16_t (*)(uint16_t crc, const unsigned char* at, size_t size);

// Every form: the tables, sixteen bytes a step, on any processor; and the
// carry-less folds, each to be called only where its checksum_fold_*_usable
// says this processor can run it. On another processor family a fold is
// the tables.
extern const checksum_fold_forms<flac_crc16_function> flac_crc16_forms;

// The form flac_crc16 takes for inputs of 64 bytes or more on a processor
// with these features: the widest fold they allow, the tables where they
// allow none.
flac_crc16_function flac_crc16_choose(const cpu_features& features);

// The checksum as a fold of packet pieces (piece_folding), which the
// scan's readers take of every byte they read when korrin-check asks them,
// so that a frame's checksum costs its reader's processor and not the
// scan's. The CRC has no initial value and no final XOR, so it is linear:
// the checksum of A then B is that of A times x^(8 * |B|), modulo the
// polynomial, plus that of B (flac_crc16_combine). And the checksum of a
// whole frame, its footer included, is 0 exactly when the footer holds.
uint32_t flac_crc16_piece(const unsigned char* at, int32_t size);
uint32_t flac_crc16_combine(uint32_t before, uint32_t after, int32_t after_size);
extern const piece_folding flac_crc16_folds;

}  // namespace korrin

#endif  // KORRIN_FLAC_FLAC_CRC16_H_
