// Packing of one file's bytes into the entry data of a packing type, fed by
// blocks: `pack_begin` readies a `PackEncoder` for a packing type and a
// writer, `pack_feed` takes the file's bytes in blocks of any size, and
// `pack_end` writes what is left. The entry data reaches the writer as it is
// made, and the record has a fixed size, so packing needs the same memory
// whatever the size of the file. The record is large (its tables): keep it
// on the heap.
//
// A packing is two stages: the front (`PackFront`: the run-length stage of
// types 8 and 10, nothing for the others) and the back (the LZW stage, or
// the writer). `pack_feed` runs one after the other on each block; a caller
// may instead run the front itself, on another thread say, with its own
// `PackFront`, and hand its output to `pack_back_feed`. The stream is the
// same either way, as neither stage depends on how its input is split.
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

struct PackFront {
    int packing_type;
    RleEncoder rle;                // types 8 and 10
};

struct PackEncoder {
    int packing_type;
    PackWriter* writer;
    PackFront front;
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

void pack_front_begin(PackFront* f, int packing_type);
// The front's output for n bytes at p: written into `out`, which has room
// for 2n + 3 bytes, for types 8 and 10; p itself for the others. Its
// length goes into *len.
const unsigned char* pack_front_feed(PackFront* f, const unsigned char* p, size_t n, unsigned char* out,
                                     size_t* len);
// The front's last bytes, at most 3, into `out`.
size_t pack_front_end(PackFront* f, unsigned char* out);
// The back stage of an encoder readied by `pack_begin`, fed with the
// output of a front of the same packing type; `pack_back_end` once the
// front's last bytes are in.
void pack_back_feed(PackEncoder* e, const unsigned char* p, size_t n);
void pack_back_end(PackEncoder* e);

// The entry data for bytes in memory.
std::vector<unsigned char> pack_data(int packing_type, const std::vector<unsigned char>& data,
                                     int width_limit, PackParse parse = PACK_GREEDY);
