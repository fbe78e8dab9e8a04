// The byte sink that every decoder ends in: the output file of an entry,
// its buffer, and the rule by which the buffer reaches the file.
//
// A `DecodeSink` owns the output buffer: `size` bytes, a whole number of
// `unit`s. The unit is the buffer a plain buffered copy would write
// through, and the rule by which the file receives the bytes is that
// copy's: each full unit once the byte after it has come, the rest at the
// flush after the entry's verdict (`sink_flush`). So a full disk is met at
// the same byte, before or after the verdict, whatever the buffer's size.
// The sink may write later than the rule says, never earlier: when its
// buffer is full and another byte comes it writes all of it, and at each
// `sink_catch_up`, before every progress cell and at the end of the
// decoding, every unit but the one in hand. A write that falls short is
// therefore seen before the same progress cell as with the plain copy,
// and before the verdict exactly when the plain copy would see it then.
// Under DOS the buffer is one unit and the catch-up has nothing to do.
//
// A `SinkWindow` is the stretch of the buffer from the next free byte to
// its end or to the entry's bound, whichever is nearer, that a decoder
// fills through a pointer held in its own locals. `sink_open` opens it over
// the entry, `sink_put`, `sink_put_reversed` and `sink_put_block` store
// into it, and `sink_close` hands it back: the CRC of the bytes stored is
// taken over the whole stretch at once (`crc16_block`) and the bound
// counted down. When the window is full `sink_put_slow` closes it, takes
// the byte (which writes the buffer, or finds the bound reached) and opens
// it again. While a window is open nothing else may touch the sink or the
// entry's CRC.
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

enum { SINK_DISCARD = -2 };  // a sink's file that takes every byte and keeps none

struct DecodeSink {
    int fd;             // the output file, or SINK_DISCARD
    FarPtr buf;
    FarCount size;      // a whole number of units
    FarCount unit;
    FarCount used;      // bytes in the buffer
    FarCount written;   // of them, those in the file
    uint8_t failed;     // a write fell short; nothing more reaches the file
};

// An empty sink over `fd` with a buffer of `units` units.
void sink_begin(DecodeSink* s, int fd, FarPtr buffer, FarCount unit, unsigned units);
// Writes every unit but the one in hand.
void sink_catch_up(DecodeSink* s);
// Writes what is left: the flush after the verdict.
void sink_flush(DecodeSink* s);

struct SinkWindow {
    FarPtr next;         // where the next byte goes
    FarPtr limit;        // the end of the window; next == limit when full or shut
    FarPtr start;        // the first byte not yet in the entry's CRC
    DecodeEntry* entry;  // whose output it is
};

inline void sink_open(SinkWindow* w, DecodeEntry* e) {
    DecodeSink* s = e->out;
    w->entry = e;
    FarCount room = static_cast<FarCount>(s->size - s->used);
    if (room != 0 && e->stop == DECODE_GOING) {
        w->next = w->start = s->buf + s->used;
        w->limit = w->next + (room < e->output_left ? room : e->output_left);
    } else {
        w->next = w->start = w->limit = FarPtr();
    }
}

inline void sink_close(SinkWindow* w) {
    FarCount n = static_cast<FarCount>(w->next - w->start);
    if (n == 0) return;
    DecodeEntry* e = w->entry;
    e->crc = crc16_block(e->crc, w->start, n);
    e->output_left -= n;
    e->out->used = static_cast<FarCount>(e->out->used + n);
    w->start = w->next;
}

// A call, so that the byte path stays a comparison and a store.
void sink_put_slow(SinkWindow* w, unsigned char b);

// A progress cell is due: the file is brought to where the plain copy
// stands (sink_catch_up), and unless that stopped the entry the cell is
// counted and shown.
void sink_cell(SinkWindow* w);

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
    if (static_cast<FarCount>(w->limit - w->next) < static_cast<FarCount>(to - from)) {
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
            sink_put(w, *src++);  // writes the buffer, and opens the window again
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
