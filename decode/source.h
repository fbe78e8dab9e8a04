// The input of an entry's decoding: the read-ahead of the buffered file
// the entry is read from, taken through two pointers that a decoder may
// keep in its own locals.
//
// `source_open` takes the file's read-ahead over; from then on the bytes
// from `next` to `end` are the decoder's, and the file's own fields say
// nothing until `source_close` hands the place back. Only the slow paths
// (`source_fill`, `source_read`, `source_copy`) reach the file, and through
// its operations alone, so the record behind a source can change without
// a decoder noticing. A decoder that reads past `end` only by these calls
// never reads past the file's end, and never beyond FILE_POSITION_LIMIT.
#pragma once

#include "bufio/bufio.h"
#include "platform/far.h"

struct DecodeSource {
    FarPtr next;         // the next byte not yet taken
    FarPtr end;          // one past the read-ahead
    BufferedFile* file;  // what refills it
};

void source_open(DecodeSource* s, BufferedFile* f);
void source_close(DecodeSource* s);
// Refills the read-ahead; its first byte, taken, or -1 at the end of the
// file.
int source_fill(DecodeSource* s);
// Up to n bytes into `dest`, as the buffered file reads them (a short
// group through its buffer); the count read.
FarCount source_read(DecodeSource* s, FarPtr dest, FarCount n);
// Up to n bytes into `dest`: the read-ahead first, the rest straight from
// the file in one read, for copies of any size; the count read.
FarCount source_copy(DecodeSource* s, FarPtr dest, FarCount n);

// The bytes of the read-ahead not yet taken.
inline FarCount source_ready(const DecodeSource* s) {
    return static_cast<FarCount>(s->end - s->next);
}

inline int source_getc(DecodeSource* s) {
    if (s->next != s->end) return far_get(s->next++);
    return source_fill(s);
}
