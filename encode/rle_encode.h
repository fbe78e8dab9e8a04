// Run-length encoding in front of the LZW encoders of packing types 8 and
// 10: runs of three to 255 equal bytes become the byte, 0x90 and the count;
// a literal 0x90 becomes 0x90 0x00. Fed by blocks: a run that reaches the
// end of a block is held back until the next block or `rle_end`.
#pragma once

#include <stddef.h>

#include <vector>

struct RleEncoder {
    int last;       // the byte of the run held back
    unsigned run;   // its length so far, 0 for none
};

void rle_begin(RleEncoder* r);
// Encodes n bytes into `out`, which has room for 2n + 3; returns how many
// bytes were written. `rle_feed_plain` goes byte by byte: the reference
// for `rle_feed`, which takes eight at a time where nothing happens in them.
size_t rle_feed(RleEncoder* r, const unsigned char* in, size_t n, unsigned char* out);
size_t rle_feed_plain(RleEncoder* r, const unsigned char* in, size_t n, unsigned char* out);
// Writes the run held back, at most 3 bytes.
size_t rle_end(RleEncoder* r, unsigned char* out);

// The whole stream for bytes in memory.
std::vector<unsigned char> rle_encode(const std::vector<unsigned char>& data);
