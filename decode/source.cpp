// The decoders' input over the buffered file (see source.h).
#include "decode/source.h"

// Moves the read position between the file's rcount, counted back from its end, and the decoder's
// pointers; source_fill and source_read update rcount before the file call and reload the pointers
// after.
void source_open(DecodeSource* s, BufferedFile* f) {
    s->file = f;
    s->end = f->end;
    s->next = f->end - f->rcount;
}

void source_close(DecodeSource* s) {
    s->file->rcount = source_ready(s);
}

int source_fill(DecodeSource* s) {
    s->file->rcount = 0;
    int b = bf_fill(s->file);
    source_open(s, s->file);
    return b;
}

FarCount source_read(DecodeSource* s, FarPtr dest, FarCount n) {
    source_close(s);
    FarCount k = bf_read(dest, n, s->file);
    source_open(s, s->file);
    return k;
}

FarCount source_copy(DecodeSource* s, FarPtr dest, FarCount n) {
    FarCount m = source_ready(s);
    if (m > n) m = n;
    far_move(dest, s->next, m);
    s->next += m;
    if (m == n) return n;
    // The read-ahead is used up here, so rcount becomes 0: with 10 bytes ready and n 25, 10 are
    // moved and 15 read directly.
    source_close(s);
    return static_cast<FarCount>(m + bf_read_direct(dest + m, static_cast<FarCount>(n - m), s->file));
}
