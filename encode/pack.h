// Packing of one file's bytes into the entry data of a packing type, fed by
// blocks: `pack_begin` readies a `PackEncoder` for a packing type and a
// writer, `pack_feed` takes the file's bytes in blocks of any size, and
// `pack_end` writes what is left. The entry data reaches the writer as it is
// made, and the record has a fixed size, so packing needs the same memory
// whatever the size of the file. The record is large (its tables): keep it
// on the heap.
#pragma once

#include <stddef.h>

#include <vector>

#include "encode/lru_encode.h"
#include "encode/lzw_encode.h"
#include "encode/pack_writer.h"
#include "encode/rle_encode.h"

const size_t PACK_RLE_BLOCK = 16384;  // input bytes run-length encoded at a time

// How the LZW packings (8, 9, 10) cut the input into strings: each the
// longest the table holds (greedy), or, looking one string ahead, where the
// next string then reaches furthest (ahead; see lzw_encode.h, lru_encode.h).
enum PackParse { PACK_GREEDY, PACK_AHEAD };

struct PackEncoder {
    int packing_type;
    PackWriter* writer;
    RleEncoder rle;                // types 8 and 10
    LzwEncoder lzw;                // types 8 and 9
    LruEncoder lru;                // type 10
    unsigned char rle_out[2 * PACK_RLE_BLOCK + 8];
};

// Whether the encoders can write this packing type.
bool pack_supported(int packing_type);
// `width_limit` is the largest code width of packing type 8 (9 to 13).
void pack_begin(PackEncoder* e, int packing_type, int width_limit, PackWriter* w,
                PackParse parse = PACK_GREEDY);
void pack_feed(PackEncoder* e, const unsigned char* p, size_t n);
void pack_end(PackEncoder* e);

// The entry data for bytes in memory.
std::vector<unsigned char> pack_data(int packing_type, const std::vector<unsigned char>& data,
                                     int width_limit, PackParse parse = PACK_GREEDY);
