// The encoder's scan for the slot to reuse: `find_lru_code`'s choice
// (decode/lru_format.h) over the encoder's table of ages, sixteen or eight
// ages a step. The tests hold it against `find_lru_code`.
#pragma once

#include <stdint.h>
#include <string.h>

#include "decode/lru_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
// Sixteen ones then sixteen zeros: the sixteen bytes from 15 - i hold ones in
// lanes 0 to i.
alignas(16) inline const uint8_t lru_lowering[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
#endif

// The same result and effect as `find_lru_code`, sixteen or eight slots at a
// time, for tables in which every age of slots 1 to 7935 is at least 1 when
// the scan begins, as it always is in the encoder. `ages` must have
// LRU_SLOTS + 8 bytes.
inline uint16_t find_lru_code_fast(uint16_t* scan_pos, uint8_t* ages) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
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
