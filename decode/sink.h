// The byte sink that every decoder ends in: a window onto the entry's
// output buffer.
//
// A `SinkWindow` is a stretch of the output file's buffer, from the next
// free byte to its end or to the entry's bound, whichever is nearer, that a
// decoder fills through a pointer held in its own locals. `sink_open` opens
// it over the entry, `sink_put`, `sink_put_reversed` and `sink_put_block`
// store into it, and `sink_close` hands it back: the CRC of the bytes stored
// is taken over the whole stretch at once (`crc16_block`), the bound counted
// down, and the buffer's counters set as that many `bf_putc` calls would
// have left them. When the window is full `sink_put_slow` closes it, takes
// the byte (which flushes the buffer, or finds the bound reached) and opens
// it again. While a window is open nothing else may touch the output file
// or the entry's CRC.
//
// Once the entry has stopped (its bound reached, or a write fallen short)
// every window is empty and every byte dropped; the decoders look at
// `DecodeEntry::stop` and end the entry.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "decode/config.h"
#include "decode/crc16.h"
#include "decode/entry.h"

struct SinkWindow {
    FarPtr next;         // where the next byte goes
    FarPtr limit;        // the end of the window; next == limit when full or shut
    FarPtr start;        // the first byte not yet in the entry's CRC
    DecodeEntry* entry;  // whose output it is
};

inline void sink_open(SinkWindow* w, DecodeEntry* e) {
    BufferedFile* f = e->out;
    w->entry = e;
    if (f->wcount != 0 && e->stop == DECODE_GOING) {
        w->next = w->start = f->end - f->wcount;
        w->limit = w->next + (f->wcount < e->output_left ? f->wcount : e->output_left);
    } else {
        w->next = w->start = w->limit = FarPtr();
    }
}

inline void sink_close(SinkWindow* w) {
    uint32_t n = static_cast<uint32_t>(w->next - w->start);
    if (n == 0) return;
    DecodeEntry* e = w->entry;
    BufferedFile* f = e->out;
    e->crc = crc16_block(e->crc, w->start, n);
    e->output_left -= n;
    f->wcount = static_cast<uint16_t>(f->end - w->next);
    if (f->wmark > f->wcount) f->wmark = f->wcount;
    w->start = w->next;
}

// A call, so that the byte path stays a comparison and a store.
void sink_put_slow(SinkWindow* w, unsigned char b);

inline void sink_put(SinkWindow* w, unsigned char b) {
    if (w->next != w->limit) {
        far_put(w->next++, b);
        return;
    }
    // The call gets a copy: a window whose own address never leaves the
    // decoder stays in registers, and stores through its byte pointer do not
    // make the compiler reload it.
    SinkWindow copy = *w;
    sink_put_slow(&copy, b);
    *w = copy;
}

// The bytes from `to` - 1 down to `from`, as that many `sink_put` calls; a
// string that fits is copied on a local pointer, so that no store through it
// makes the compiler reload the window.
inline void sink_put_reversed(SinkWindow* w, const unsigned char* from, const unsigned char* to) {
    if (static_cast<uint32_t>(w->limit - w->next) < static_cast<uint32_t>(to - from)) {
        while (to != from) sink_put(w, *--to);
        return;
    }
    FarPtr dst = w->next;
    while (to != from) far_put(dst++, *--to);
    w->next = dst;
}

#if DECODE_FAST
// The n bytes from `src` on, as that many `sink_put` calls, as much as the
// window holds at a time; once the entry has stopped the rest is dropped.
inline void sink_put_block(SinkWindow* w, const unsigned char* src, size_t n) {
    while (n != 0) {
        size_t room = static_cast<size_t>(w->limit - w->next);
        if (room == 0) {
            sink_put(w, *src++);  // flushes, and opens the window again
            n--;
            if (w->entry->stop != DECODE_GOING) return;
            continue;
        }
        if (room > n) room = n;
        memcpy(w->next, src, room);
        w->next += room;
        src += room;
        n -= room;
    }
}
#endif
