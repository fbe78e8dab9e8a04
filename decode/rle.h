// Run-length stage of packing types 8 and 10.
//
// The stream marks runs with the escape 0x90 and a count byte: 0x90 0x00 is a
// literal 0x90, 0x90 n repeats the last literal so that it stands n times in
// all. `rle_last` survives from one entry to the next; the decoders clear
// only `rle_escaped` when they start.
//
// The decoders run the stage in registers: `rle_load` copies `rle_escaped`
// and `rle_last` into an `RleState` held in the decoder's locals,
// `rle_put_window` takes one byte through the stage into a `SinkWindow`, and
// `rle_store` writes the copies back when the entry ends.
// `rle_put_reversed` takes a string that a decoder collected last byte first;
// where words are wide, `rle_put_block` takes a block of bytes and copies
// the stretches in which the stage has nothing to do but store them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "decode/sink.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern uint16_t rle_escaped;
extern unsigned char rle_last;

struct RleState {
    unsigned escaped;    // rle_escaped
    unsigned char last;  // rle_last
};

inline void rle_load(RleState* r) {
    r->escaped = rle_escaped;
    r->last = rle_last;
}

inline void rle_store(const RleState* r) {
    rle_escaped = static_cast<uint16_t>(r->escaped);
    rle_last = r->last;
}

inline void rle_put_window(RleState* r, SinkWindow* w, unsigned char b) {
    if (r->escaped) {
        r->escaped = 0;
        if (b == 0) {
            sink_put(w, 0x90);
            return;
        }
        // The count includes the literal already emitted before the escape.
        unsigned n = b - 1u;
#if DECODE_WIDE
        if (n != 0 && static_cast<unsigned long>(w->limit - w->next) >= n) {
            memset(w->next, r->last, n);
            w->next += n;
            return;
        }
#endif
        for (; n != 0; n--) sink_put(w, r->last);
    } else if (b == 0x90) {
        r->escaped = 1;
    } else {
        r->last = b;
        sink_put(w, b);
    }
}

// The bytes from `to` - 1 down to `from`, as that many `rle_put_window`
// calls.
inline void rle_put_reversed(RleState* r, SinkWindow* w, const unsigned char* from,
                             const unsigned char* to) {
    while (to != from) rle_put_window(r, w, *--to);
}

#if DECODE_WIDE
// The first escape from `s` on, or `end`; sixteen bytes a step where SSE2
// is there (not every target has a C library's memchr).
inline const unsigned char* rle_find_escape(const unsigned char* s, const unsigned char* end) {
#if defined(__SSE2__)
    const __m128i escape = _mm_set1_epi8(static_cast<char>(0x90));
    for (; end - s >= 16; s += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, escape)));
        if (hits != 0) return s + __builtin_ctz(hits);
    }
#endif
    while (s != end && *s != 0x90) s++;
    return s;
}

// The n bytes from `s` on, as that many `rle_put_window` calls: while the
// stage is not escaped, a byte other than 0x90 is only stored and becomes
// the last literal, so the bytes up to the next 0x90 go to the window as a
// block.
inline void rle_put_block(RleState* r, SinkWindow* w, const unsigned char* s, size_t n) {
    const unsigned char* end = s + n;
    while (s != end) {
        if (r->escaped) {
            rle_put_window(r, w, *s++);
            continue;
        }
        const unsigned char* e = rle_find_escape(s, end);
        if (e != s) {
            sink_put_block(w, s, static_cast<size_t>(e - s));
            r->last = e[-1];
            s = e;
        }
        if (s != end) {
            r->escaped = 1;
            s++;
        }
    }
}
#endif
