// The accelerators' SSE2 steps, for x86 processors (every 64-bit one has
// SSE2). Each gives exactly what the plain loop beside its caller gives,
// sixteen bytes or eight 16-bit lanes a step; a unit uses it where
// __SSE2__ is defined and its plain loop elsewhere.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>
#include <stdint.h>

// The first byte `c` from `s` on, or where the sixteen-byte steps end: the
// caller looks at the last bytes one by one.
inline const unsigned char* sse2_find_byte(const unsigned char* s, const unsigned char* end, unsigned char c) {
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
    for (; end - s >= 16; s += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, wanted)));
        if (hits != 0) return s + __builtin_ctz(hits);
    }
    return s;
}

// Bit k set for each k from 0 to 63 for which count + k - stamp[k], a 16-bit
// difference the caller keeps below 2^15, is above `threshold`, eight
// lanes a vector.
inline uint64_t sse2_stamps_past(const uint16_t* stamp, uint32_t count, unsigned threshold) {
    const __m128i limit = _mm_set1_epi16(static_cast<short>(threshold));
    __m128i at = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(count)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    uint64_t hits = 0;
    for (unsigned k = 0; k < 64; k += 16) {
        __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stamp + k));
        __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stamp + k + 8));
        __m128i h0 = _mm_cmpgt_epi16(_mm_sub_epi16(at, a0), limit);
        at = _mm_add_epi16(at, _mm_set1_epi16(8));
        __m128i h1 = _mm_cmpgt_epi16(_mm_sub_epi16(at, a1), limit);
        at = _mm_add_epi16(at, _mm_set1_epi16(8));
        hits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(h0, h1)))) << k;
    }
    return hits;
}

// How many of the values from `from` up to `to` (in steps of eight, the
// rest left to the caller, which gets the new `from` back) are above 0,
// less how many of those `back` places before each are.
inline int sse2_count_positive_change(const int16_t** from, const int16_t* to, int back) {
    const int16_t* p = *from;
    __m128i sum = _mm_setzero_si128();  // lanes of -1 per value in, +1 per value out
    for (; to - p >= 8; p += 8) {
        __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i out = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - back));
        sum = _mm_add_epi16(sum, _mm_cmpgt_epi16(in, _mm_setzero_si128()));
        sum = _mm_sub_epi16(sum, _mm_cmpgt_epi16(out, _mm_setzero_si128()));
    }
    alignas(16) int16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    int change = 0;
    for (int i = 0; i < 8; i++) change -= lanes[i];
    *from = p;
    return change;
}

// Stores `value` at table[index[j]] for j from 1 to 7, where the index of
// each j at or past `n` - 1 counts as 0: one load of eight indexes and
// seven independent stores.
inline void sse2_store_at_seven(uint16_t* table, const uint16_t* index, unsigned n, uint16_t value) {
    // The mask of lanes below n - 1 from lanes + 9 - n.
    static const uint16_t lanes[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                       0, 0, 0, 0, 0, 0, 0, 0};
    unsigned k = n < 9 ? n : 9;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index));
    v = _mm_and_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 9 - k)));
    table[_mm_extract_epi16(v, 1)] = value;
    table[_mm_extract_epi16(v, 2)] = value;
    table[_mm_extract_epi16(v, 3)] = value;
    table[_mm_extract_epi16(v, 4)] = value;
    table[_mm_extract_epi16(v, 5)] = value;
    table[_mm_extract_epi16(v, 6)] = value;
    table[_mm_extract_epi16(v, 7)] = value;
}

#endif
