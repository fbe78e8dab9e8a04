// Buffered reading over one platform file handle: the archive as the walk
// and the decoders read it.
//
// The buffer holds read-ahead. `rcount` counts down towards `end`, so it is
// both the number of bytes left and the index, from `end` backwards, of the
// next byte; the byte path `bf_getc` is inline and costs one comparison,
// one access and one decrement, and only its slow path (`bf_fill`) is a
// call. The record keeps where the handle stands (`at`, the position just
// past the read-ahead), so that telling the position asks the system
// nothing and a seek that stays within the read-ahead moves no handle; it
// also keeps every read within FILE_POSITION_LIMIT (platform/platform.h),
// the last position a program file's bytes are read to.
//
// The buffer is borrowed from the owner and reached through `FarPtr`
// (platform/far.h); positions are unsigned 32-bit, the whole range an
// archive's offsets can name. The decoders read through a source over this
// record (decode/source.h), never through its fields.
#pragma once

#include <stdint.h>

#include "platform/far.h"

struct BufferedFile {
    int fd;              // set by the owner, never here
    FarCount rcount;     // read-ahead bytes not yet consumed
    FarPtr buf;
    FarPtr end;          // one past the read-ahead
    FarCount size;
    FarCount nread;      // bytes delivered by the last refill
    uint32_t at;         // where the handle stands
};

// Takes the buffer, and the handle's position as it stands.
void bf_init(BufferedFile* f, FarPtr buffer, FarCount capacity);
// Refills the buffer; its first byte, or -1 at the end of the file.
int bf_fill(BufferedFile* f);
// Up to n bytes into `dest`: the read-ahead first, then a whole buffer's
// worth or more straight from the file, a remainder through the buffer.
FarCount bf_read(FarPtr dest, FarCount n, BufferedFile* f);
// Up to n bytes straight from the file into `dest`, the read-ahead being
// empty; the count read.
FarCount bf_read_direct(FarPtr dest, FarCount n, BufferedFile* f);
// To the file position `to`.
void bf_seek(BufferedFile* f, uint32_t to);
uint32_t bf_tell(const BufferedFile* f);

inline int bf_getc(BufferedFile* f) {
    if (f->rcount != 0) {
        int b = far_get(f->end - f->rcount);
        f->rcount--;
        return b;
    }
    return bf_fill(f);
}
