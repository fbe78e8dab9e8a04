// Packing type 10: the LZW decoder with code reuse (the format in
// decode/lru_format.h), its reference path, built everywhere, and the byte
// reader that the accelerator (decode/lru_fast.h) shares with it, which
// reads through the reader only where its own words run short. Which of
// the two runs is decode/entry.cpp's choice.
#pragma once

#include <stdint.h>

#include "decode/config.h"
#include "decode/entry.h"
#include "decode/lru_format.h"

void lru_lzw_decode_reference(DecodeEntry* e);

// The byte reader: the unconsumed bits of the last fetched byte, right
// aligned, and how many there are. A byte is fetched only when a bit is
// needed, one `source_getc` each, and each fetch counts the entry's input
// down. A fetch at the end of the file gives -1, sixteen one bits that stay ones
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
    int b = source_getc(&e->in);
    e->input_remaining--;
    if (b < 0) r->at_end = 1;
    r->bit_buffer = b;  // -1 reads as sixteen one bits
    r->bits_left = 8;
}


// The next n (1 to 13) bits, least significant bit first, byte by byte.
unsigned lru_read_bits_slow(LruReader* r, int n);
// The start of an entry: the start of the progress cells, and the first
// symbol, a literal in literal-flag form whose flag bit is skipped
// unexamined (0 when the file has ended at once).
inline int lru_begin(DecodeEntry* e, LruReader* r) {
    decode_progress_begin(e);
    r->entry = e;
    r->at_end = 0;
    lru_fetch(r);
    r->bit_buffer >>= 1;
    r->bits_left = 7;
    return static_cast<int16_t>(~lru_read_bits_slow(r, 8) & 0xFFFF);
}
