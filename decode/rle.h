// Run-length stage of packing types 8 and 10.
//
// The stream marks runs with the escape 0x90 and a count byte: 0x90 0x00 is a
// literal 0x90, 0x90 n repeats the last literal so that it stands n times in
// all. The last literal survives from one entry to the next (the entry
// record carries it, see decode/entry.h); the escape is cleared when an
// entry starts.
//
// The decoders run the stage in registers: they copy the entry's `RleState`
// into their locals, take bytes through it into a `SinkWindow` with
// `rle_put_window` (one byte) or `rle_put_reversed` (a string collected last
// byte first), and copy it back when the entry ends. With the accelerators,
// `rle_put_block` takes a block of bytes and copies the stretches in which
// the stage has nothing to do but store them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "decode/sink.h"
#include "decode/x86/sse2.h"

inline void rle_put_window(RleState* r, SinkWindow* w, unsigned char b) {
    if (r->escaped) {
        r->escaped = 0;
        if (b == 0) {
            sink_put(w, 0x90);
            return;
        }
        // The count includes the literal already emitted before the escape.
        for (unsigned n = b - 1u; n != 0; n--) sink_put(w, r->last);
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

#if DECODE_FAST
// The first escape from `s` on, or `end`; sixteen bytes a step where SSE2
// is there (not every target has a C library's memchr).
inline const unsigned char* rle_find_escape(const unsigned char* s, const unsigned char* end) {
#if defined(__SSE2__)
    s = sse2_find_byte(s, end, 0x90);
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
            // A run that fits the window is one store.
            unsigned count = *s;
            if (count > 1 && static_cast<size_t>(w->limit - w->next) >= count - 1u) {
                r->escaped = 0;
                memset(w->next, r->last, count - 1u);
                w->next += count - 1u;
                s++;
                continue;
            }
            rle_put_window(r, w, *s++);
            continue;
        }
        const unsigned char* e = rle_find_escape(s, end);
        if (e != s) {
            sink_put_block(w, s, static_cast<size_t>(e - s));
            r->last = e[-1];
            s = e;
        }
        if (w->entry->stop != DECODE_GOING) return;
        if (s != end) {
            r->escaped = 1;
            s++;
        }
    }
}
#endif
