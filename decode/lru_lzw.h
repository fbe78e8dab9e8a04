// Packing type 10: LZW with code reuse.
//
// Symbols and prefix links share one signed 16-bit space: 1 to 7935 are
// codes of the string table, -1 to -256 the literal bytes 0x00 to 0xFF held
// as their complement, 0 the end code. The width grows from 1 to 13 bits; two
// modes (literal-flag and plain) are chosen from the last 500 symbols; once
// the table is full every new string takes the slot of a least-recently-used
// code.
#pragma once

#include <stdint.h>
#include <string.h>

#include "decode/sink.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

enum {
    LRU_MAX_CODE = 7935,  // the highest code of the table
    LRU_SLOTS = 7936,     // slots of each table array; slot 0 is never used
    LRU_RING_SIZE = 500,
    LRU_PLAIN_THRESHOLD = 375,  // codes among the last 500 symbols for plain mode
};

// Bit reader state: the unconsumed bits of the last fetched byte, right
// aligned (sixteen one bits after a fetch at the end of the file), and how
// many of them there are.
extern int16_t lru_bit_buffer;
extern uint8_t lru_bits_left;

// The next n (1 to 13) bits of the stream, least significant bit first.
// Fetches from `in_file` only when a bit is needed; each fetch decreases
// `input_remaining`.
uint16_t read_bits(uint8_t n);

// The slot to be redefined once all codes are defined: scans from the slot
// after *scan_pos, lowering each age it passes, and stops at the first age
// that falls to 0 (updating *scan_pos) or after one full turn (leaving it).
// Returns the first slot of the lowest age met. `ages` has LRU_SLOTS entries.
// Inline: the decoder and the encoder call it once per new string.
inline uint16_t find_lru_code(uint16_t* scan_pos, uint8_t* ages) {
    unsigned best_age = 257, best = 0;
    unsigned start = *scan_pos, p = start;
    for (;;) {
        p = p == LRU_MAX_CODE ? 1 : p + 1;
        unsigned a = ages[p];
        if (a < best_age) {
            best = p;
            best_age = a;
        }
        ages[p] = static_cast<uint8_t>(a - 1);
        if (p == start) return static_cast<uint16_t>(best);  // a full turn: scan_pos stays
        if (a == 1) break;  // the age has fallen to 0
    }
    *scan_pos = static_cast<uint16_t>(p);
    return static_cast<uint16_t>(best);
}

#if defined(__SSE2__)
// Sixteen ones then sixteen zeros: the sixteen bytes from 15 - i hold ones in
// lanes 0 to i.
alignas(16) inline const uint8_t lru_lowering[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
#endif

// The same result and effect as `find_lru_code`, sixteen or eight slots at a
// time, for tables in which every age of slots 1 to 7935 is at least 1 when
// the scan begins, as it always is in the decoder and the encoder. `ages`
// must have LRU_SLOTS + 8 bytes.
inline uint16_t find_lru_code_fast(uint16_t* scan_pos, uint8_t* ages) {
#if DECODE_WIDE && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t ones = 0x0101010101010101ull;
    unsigned start = *scan_pos;
    unsigned p = start == LRU_MAX_CODE ? 1 : start + 1;
    unsigned visited = 0;
    for (;;) {
#if defined(__SSE2__)
        // Sixteen lanes while they lie within the table and the turn.
        if (p <= LRU_SLOTS - 16 && visited <= LRU_MAX_CODE - 16) {
            __m128i x16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ages + p));
            unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x16, _mm_set1_epi8(1))));
            // Lanes 0 to i are lowered: up to the first age 1, or all.
            unsigned i = hits != 0 ? static_cast<unsigned>(__builtin_ctz(hits)) : 15;
            __m128i dec = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lru_lowering + 15 - i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ages + p), _mm_sub_epi8(x16, dec));
            if (hits != 0) {
                *scan_pos = static_cast<uint16_t>(p + i);
                return static_cast<uint16_t>(p + i);
            }
            visited += 16;
            p += 16;
            if (p == LRU_SLOTS) p = 1;
            if (visited == LRU_MAX_CODE) break;
            continue;
        }
#endif
        // Eight lanes, but fewer at the end of the table or of the turn.
        unsigned lanes = 8;
        uint64_t lane_mask = ~0ull;
        if (p > LRU_SLOTS - 8 || visited > LRU_MAX_CODE - 8) {
            lanes = LRU_SLOTS - p;
            if (lanes > LRU_MAX_CODE - visited) lanes = LRU_MAX_CODE - visited;
            lane_mask = (1ull << (8 * lanes)) - 1;
        }
        uint64_t x;
        memcpy(&x, ages + p, 8);
        uint64_t y = x ^ ones;  // a lane of 0 where the age is 1
        uint64_t z = (y - ones) & ~y & 0x8080808080808080ull & lane_mask;
        if (z != 0) {
            // The lowest flag is exact; lanes up to it are lowered.
            uint64_t low = z & (0 - z);
            x -= ones & ((low << 1) - 1);
            memcpy(ages + p, &x, 8);
            unsigned i = static_cast<unsigned>(__builtin_ctzll(z)) >> 3;
            *scan_pos = static_cast<uint16_t>(p + i);
            return static_cast<uint16_t>(p + i);
        }
        x -= ones & lane_mask;  // every age here is 2 or more
        memcpy(ages + p, &x, 8);
        visited += lanes;
        p += lanes;
        if (p == LRU_SLOTS) p = 1;
        if (visited == LRU_MAX_CODE) break;
    }
    // A full turn: every age is one lower, scan_pos stays, and the first slot
    // after it of the lowest age is returned.
    unsigned best = 0, best_age = 256;
    p = start;
    for (unsigned k = 0; k < LRU_MAX_CODE; k++) {
        p = p == LRU_MAX_CODE ? 1 : p + 1;
        if (ages[p] < best_age) {
            best = p;
            best_age = ages[p];
        }
    }
    return static_cast<uint16_t>(best);
#else
    return find_lru_code(scan_pos, ages);
#endif
}

// Decodes one entry of packing type 10 from `in_file` through the run-length
// stage into `out_file`; returns the CRC-16 of the bytes emitted.
uint16_t lru_lzw_decode(uint32_t compressed_size);
