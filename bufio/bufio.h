// Buffered byte stream over one platform file handle.
//
// One record serves reading and writing: the buffer holds either read-ahead
// or bytes waiting to be written. Two counters count down towards `end`, so
// each is both the number of bytes left and the index, from `end` backwards,
// of the next byte; the byte paths `bf_getc` and `bf_putc` are inline and cost
// one comparison, one access and one decrement, and only their slow paths
// (`bf_fill`, `bf_flush_put`) are calls. A write that falls short marks the
// record `failed`, and from then on nothing more reaches the file: the owner
// looks at the mark and decides what the failure means.
//
// A record whose `fd` is BF_DISCARD takes every byte and writes none, for
// runs that decode only to check what they decode.
//
// The buffer is borrowed from the owner and reached through `FarPtr`
// (platform/far.h); positions are unsigned 32-bit, the whole range an
// archive's offsets can name.
#pragma once

#include <stdint.h>

#include "platform/far.h"

enum { BF_DISCARD = -2 };

struct BufferedFile {
    int fd;              // set by the owner, never here
    uint16_t rcount;     // read-ahead bytes not yet consumed
    uint16_t wcount;     // bytes that may still be stored without a call
    FarPtr buf;
    FarPtr end;          // one past the valid data
    uint16_t size;
    uint16_t nread;      // bytes delivered by the last refill
    uint16_t wmark;      // lowest wcount since the buffer was emptied
    uint8_t failed;      // a write fell short; cleared by bf_init
};

extern BufferedFile in_file;
extern BufferedFile out_file;

void bf_init(BufferedFile* f, FarPtr buffer, uint16_t capacity);
int bf_fill(BufferedFile* f);
void bf_flush_put(unsigned char b, BufferedFile* f);
uint16_t bf_read(void* dest, uint16_t n, BufferedFile* f);
// Stores n bytes as n calls of `bf_putc` would, a buffer's worth at a time.
void bf_write(FarPtr src, uint32_t n, BufferedFile* f);
// Writes n bytes straight to the file, bypassing the buffer (which must hold
// nothing pending); a short write marks the record failed.
void bf_write_direct(FarPtr src, uint16_t n, BufferedFile* f);
// `offset` from the start (origin 0), the logical position (1) or the end (2).
void bf_seek(BufferedFile* f, int64_t offset, int origin);
uint32_t bf_tell(BufferedFile* f);
void bf_flush(BufferedFile* f);

inline int bf_getc(BufferedFile* f) {
    if (f->rcount != 0) {
        int b = far_get(f->end - f->rcount);
        f->rcount--;
        return b;
    }
    return bf_fill(f);
}

inline void bf_putc(unsigned char b, BufferedFile* f) {
    if (f->wcount != 0) {
        if (f->wcount == f->wmark) f->wmark--;
        far_put(f->end - f->wcount, b);
        f->wcount--;
    } else {
        bf_flush_put(b, f);
    }
}
