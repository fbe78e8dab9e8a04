// The byte sink that every decoder ends in, and the state the decoders share.
//
// `emit_byte` folds one decoded byte into the entry's running CRC-16 and
// stores it into `out_file`. `input_remaining` counts the entry's compressed
// bytes that the LZW decoders have not yet taken from `in_file`; it is held
// in 64 bits so that any 32-bit size counts down, and below 0 where type 10
// finishes a symbol past the entry's end, without wrapping.
//
// The LZW decoders write through a `SinkWindow` instead: a stretch of
// `out_file`'s buffer, from the next free byte to its end, that the decoder
// fills through a pointer held in its own locals, with the CRC of the bytes
// taken over the whole stretch by `crc16_block` when the window closes.
// `sink_open` opens it, `sink_put`, `sink_put_reversed` and (with wide
// words) `sink_put_block` store into it, `sink_close` folds the CRC into
// `crc16` and hands the buffer's counters back to `out_file`. When the window is full (or could not be opened, the
// buffer having no room) `sink_put_slow` closes it, takes the byte through
// `emit_byte`, which flushes the buffer, and opens it again. While a window
// is open nothing else may touch `out_file` or `crc16`; after `sink_close`
// both stand exactly as the same bytes sent through `emit_byte` would leave
// them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bufio/bufio.h"

// The decoders' wide paths trade image size for speed: they are built where
// words are wide (SFX_WIDE) and the build optimises for speed, not for size
// (GCC defines __OPTIMIZE_SIZE__ under -Os, as for the Windows image), unless
// a build asks for the byte paths alone (SFX_BYTE_PATHS), as the fuzz target
// that compares the two paths does. Every source whose code depends on the
// choice is built alike, so that each sees the same paths.
#if SFX_WIDE && !defined(SFX_BYTE_PATHS) && !defined(__OPTIMIZE_SIZE__)
#define DECODE_WIDE 1
#else
#define DECODE_WIDE 0
#endif

extern uint16_t crc16;
extern const uint16_t crc16_table[256];
extern int64_t input_remaining;

inline uint16_t crc16_update(uint16_t crc, unsigned char b) {
    return static_cast<uint16_t>(crc16_table[(crc ^ b) & 0xFF] ^ (crc >> 8));
}

// The CRC over a block, the same value as byte by byte; with wide words
// sixteen bytes a step, from tables derived from `crc16_table` when first
// needed.
uint16_t crc16_block(uint16_t crc, FarPtr p, uint32_t n);

inline void emit_byte(unsigned char b) {
    crc16 = crc16_update(crc16, b);
    bf_putc(b, &out_file);
}

struct SinkWindow {
    FarPtr next;   // where the next byte goes
    FarPtr limit;  // the end of the window; next == limit when full or shut
    FarPtr start;  // the first byte not yet in the CRC
    uint16_t crc;  // crc16 as of `start`
};

inline void sink_open(SinkWindow* w) {
    BufferedFile* f = &out_file;
    w->crc = crc16;
    if (f->wcount != 0) {
        w->next = w->start = f->end - f->wcount;
        w->limit = f->end;
    } else {
        w->next = w->start = w->limit = FarPtr();
    }
}

inline void sink_close(SinkWindow* w) {
    BufferedFile* f = &out_file;
    crc16 = crc16_block(w->crc, w->start, static_cast<uint32_t>(w->next - w->start));
    w->crc = crc16;
    w->start = w->next;
    if (w->limit) {
        // As many `bf_putc` calls would have left the counters.
        f->wcount = static_cast<uint16_t>(w->limit - w->next);
        if (f->wmark > f->wcount) f->wmark = f->wcount;
    }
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

#if DECODE_WIDE
// n bytes (at least 1) from src to dst, sixteen a step: up to 15 bytes past
// the string are read and stored as well. src + n must not lie beyond dst,
// so the bytes of the string are all read before any of them is stored over.
inline void sink_copy16(unsigned char* dst, const unsigned char* src, unsigned n) {
    unsigned i = 0;
    do {
        unsigned char chunk[16];
        memcpy(chunk, src + i, 16);
        memcpy(dst + i, chunk, 16);
        i += 16;
    } while (i < n);
}
#endif

#if DECODE_WIDE
// The n bytes from `src` on, as that many `sink_put` calls, as much as the
// window holds at a time.
inline void sink_put_block(SinkWindow* w, const unsigned char* src, size_t n) {
    while (n != 0) {
        size_t room = static_cast<size_t>(w->limit - w->next);
        if (room == 0) {
            sink_put(w, *src++);  // flushes, and opens the window again
            n--;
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
