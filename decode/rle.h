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
// `rle_put_reversed` takes a string that a decoder collected last byte first,
// eight bytes a step, where words are wide and the stage has nothing to do
// but store them.
#pragma once

#include <stdint.h>

#include "decode/sink.h"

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
        } else {
            // The count includes the literal already emitted before the escape.
            for (unsigned n = b - 1u; n != 0; n--) sink_put(w, r->last);
        }
    } else if (b == 0x90) {
        r->escaped = 1;
    } else {
        r->last = b;
        sink_put(w, b);
    }
}

#if SFX_WIDE
// Nonzero when a byte of x is the escape 0x90.
inline uint64_t rle_has_escape8(uint64_t x) {
    const uint64_t ones = 0x0101010101010101ull;
    uint64_t y = x ^ 0x9090909090909090ull;
    return (y - ones) & ~y & 0x8080808080808080ull;
}
#endif

// The bytes from `to` - 1 down to `from`, as that many `rle_put_window`
// calls. With wide words: while the stage is not escaped, a byte other than
// 0x90 is only stored and becomes the last literal, so when the window holds
// the string and eight bytes more they are copied eight a step up to a step
// that holds 0x90, and the stage takes the rest. The last step loads up to
// seven bytes before `from`, which the caller keeps readable, and stores them
// past the string, where the window's next bytes overwrite them.
inline void rle_put_reversed(RleState* r, SinkWindow* w, const unsigned char* from,
                             const unsigned char* to) {
    unsigned n = static_cast<unsigned>(to - from);
#if SFX_WIDE
    if (!r->escaped && static_cast<unsigned long>(w->limit - w->next) > n + 8) {
        unsigned char* dst = w->next;
        while (n != 0) {
            uint64_t x;
            memcpy(&x, from + n - 8, 8);
            if (rle_has_escape8(x)) break;
            sink_reverse8(dst, from + n - 8);
            unsigned k = n < 8 ? n : 8;
            dst += k;
            n -= k;
        }
        while (n != 0 && from[n - 1] != 0x90) *dst++ = from[--n];
        if (dst != w->next) r->last = dst[-1];
        w->next = dst;
    }
#endif
    while (n != 0) rle_put_window(r, w, from[--n]);
}
