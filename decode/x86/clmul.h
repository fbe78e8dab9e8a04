// The CRC-16 by carry-less multiplication, for x86-64 processors that have
// it (`clmul_available`, asked once through cpuid).
//
// Carry-less multiplication folds 16-byte chunks forward while keeping the
// message's remainder: with the bits of a chunk taken as a polynomial, first
// bit highest, a chunk A followed by d more bits contributes A * x^d, and
// A * x^128 is congruent to its first half times x^192 plus its second half
// times x^128. The constants are those powers of x reduced modulo
// x^16 + x^15 + x^2 + 1, one power lower because the product of two
// reflected operands comes out one bit short, and laid out reflected.
#pragma once

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>
#include <stdint.h>

inline int clmul_available() {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSE4_1);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i clmul_fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Folds the *n bytes from p (64 or more), with the register `crc` before
// them, down to the 16 bytes `last` and the *n bytes (below 16) left after
// the chunks.
__attribute__((target("pclmul,sse4.1"))) inline void clmul_fold_crc16(uint16_t crc, const unsigned char* p,
                                                                      uint32_t* n, unsigned char* last) {
    const __m128i k1 = _mm_set_epi64x(static_cast<int64_t>(0xC100000000000000ull),
                                      static_cast<int64_t>(0xCCD0000000000000ull));
    const __m128i k4 = _mm_set_epi64x(static_cast<int64_t>(0x8101000000000000ull),
                                      static_cast<int64_t>(0xC450000000000000ull));
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128(q), _mm_cvtsi32_si128(crc));
    __m128i x1 = _mm_loadu_si128(q + 1), x2 = _mm_loadu_si128(q + 2), x3 = _mm_loadu_si128(q + 3);
    q += 4;
    uint32_t left = *n - 64;
    for (; left >= 64; left -= 64, q += 4) {
        x0 = _mm_xor_si128(clmul_fold(x0, k4), _mm_loadu_si128(q));
        x1 = _mm_xor_si128(clmul_fold(x1, k4), _mm_loadu_si128(q + 1));
        x2 = _mm_xor_si128(clmul_fold(x2, k4), _mm_loadu_si128(q + 2));
        x3 = _mm_xor_si128(clmul_fold(x3, k4), _mm_loadu_si128(q + 3));
    }
    __m128i x = _mm_xor_si128(clmul_fold(x0, k1), x1);
    x = _mm_xor_si128(clmul_fold(x, k1), x2);
    x = _mm_xor_si128(clmul_fold(x, k1), x3);
    for (; left >= 16; left -= 16, q++) x = _mm_xor_si128(clmul_fold(x, k1), _mm_loadu_si128(q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    *n = left;
}

#endif
