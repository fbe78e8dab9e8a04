// Packing type 10: the LZW decoder with code reuse (the format in
// decode/lru_format.h).
//
// `lru_lzw_decode` runs the path the build has (decode/config.h): the
// accelerator where it is built (lru_fast.cpp), else the reference,
// `lru_lzw_decode_reference`, which is built everywhere so that the tests
// can run both on the same entries. Both read their bits through the byte
// reader below, the accelerator only where its own words run short.
#pragma once

#include <stdint.h>

#include "bufio/bufio.h"
#include "console/progress.h"
#include "decode/config.h"
#include "decode/entry.h"
#include "decode/lru_format.h"

void lru_lzw_decode_reference(DecodeEntry* e);
#if DECODE_FAST
void lru_lzw_decode_fast(DecodeEntry* e);
#endif

inline void lru_lzw_decode(DecodeEntry* e) {
#if DECODE_FAST
    lru_lzw_decode_fast(e);
#else
    lru_lzw_decode_reference(e);
#endif
}

// The byte reader: the unconsumed bits of the last fetched byte, right
// aligned, and how many there are. A byte is fetched only when a bit is
// needed, one `bf_getc` each, and each fetch counts the entry's input down.
// A fetch at the end of the file gives -1, sixteen one bits that stay ones
// when shifted, so the missing bits read as ones; the entry ends after the
// symbol in hand (`at_end`).
struct LruReader {
    int bit_buffer;  // sign kept: -1 after a fetch at the end of the file
    int bits_left;
    int at_end;      // a fetch has returned -1
    DecodeEntry* entry;
};

// Fetches the next byte.
inline void lru_fetch(LruReader* r) {
    DecodeEntry* e = r->entry;
    int b = bf_getc(e->in);
    e->input_remaining--;
    if (b < 0) r->at_end = 1;
    r->bit_buffer = b;  // -1 reads as sixteen one bits
    r->bits_left = 8;
}


// The next n (1 to 13) bits, least significant bit first, byte by byte.
unsigned lru_read_bits_slow(LruReader* r, int n);
// The start of an entry: the progress placeholder, and the first symbol, a
// literal in literal-flag form whose flag bit is skipped unexamined (0 when
// the file has ended at once).
inline int lru_begin(DecodeEntry* e, LruReader* r) {
    progress_begin(&e->progress, e->compressed_size);
    r->entry = e;
    r->at_end = 0;
    lru_fetch(r);
    r->bit_buffer >>= 1;
    r->bits_left = 7;
    return static_cast<int16_t>(~lru_read_bits_slow(r, 8) & 0xFFFF);
}
// The end of an entry: the progress indicator closed, unless the output
// failed, which ends the run where it stands.
inline void lru_end(DecodeEntry* e) {
    if (e->stop != DECODE_STOP_WRITE) progress_end(&e->progress);
}
