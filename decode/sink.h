// The byte sink that every decoder ends in, and the state the decoders share.
//
// `emit_byte` folds one decoded byte into the entry's running CRC-16 and
// stores it into `out_file`; it is inline so that the decoders' inner loops
// make no call per byte. `input_remaining` counts the entry's compressed
// bytes that the LZW decoders have not yet taken from `in_file`; it is held
// in 64 bits so that sizes of 2^31 and more, which count as negative, can be
// counted down without wrapping.
#pragma once

#include <stdint.h>

#include "bufio/bufio.h"

extern uint16_t crc16;
extern const uint16_t crc16_table[256];
extern int64_t input_remaining;

inline uint16_t crc16_update(uint16_t crc, unsigned char b) {
    return static_cast<uint16_t>(crc16_table[(crc ^ b) & 0xFF] ^ (crc >> 8));
}

// The CRC over a block, sixteen bytes a step from tables derived from
// `crc16_table` when first needed; the same value as byte by byte.
uint16_t crc16_block(uint16_t crc, const unsigned char* p, uint32_t n);

inline void emit_byte(unsigned char b) {
    crc16 = crc16_update(crc16, b);
    bf_putc(b, &out_file);
}

// The bytes from `to` - 1 down to `from` (at most 65535 of them) through the
// sink, as `emit_byte` would take them one by one. The common case works on locals straight into
// `out_file`'s buffer, since every store through a byte pointer would
// otherwise make the compiler reload the CRC and the buffer's counters.
inline void emit_reversed(const unsigned char* from, const unsigned char* to) {
    BufferedFile* f = &out_file;
    uint16_t n = static_cast<uint16_t>(to - from);
    if (f->wcount < n) {
        while (to != from) emit_byte(*--to);
        return;
    }
    unsigned char* dst = f->end - f->wcount;
    uint16_t crc = crc16;
    while (to != from) {
        unsigned char b = *--to;
        crc = crc16_update(crc, b);
        *dst++ = b;
    }
    crc16 = crc;
    f->wcount = static_cast<uint16_t>(f->wcount - n);
    if (f->wmark > f->wcount) f->wmark = f->wcount;
}
