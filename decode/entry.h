// One entry's decoding: what a decoder is given, what it keeps while it
// runs, and what it leaves for the caller.
//
// The caller fills a `DecodeEntry` with `decode_begin` from the entry's
// header, with `in` standing at the entry's first data byte, and calls
// `decode_entry`, which runs the decoder of the packing type and judges what
// it wrote. No decoder prints a message or ends the process: everything
// that happened comes back in the record and the result, for the caller to
// report. The run-length stage's last literal carries from one entry to the
// next; the caller hands it in and takes it back out of `rle`.
//
// Output is bounded by the header: an entry never writes more than its
// original size. A decoder whose output would pass the bound stops there
// (`DECODE_STOP_BOUND`), as one whose output file refuses a write stops at
// once (`DECODE_STOP_WRITE`); neither draws another progress cell. An entry
// that stopped early leaves the run-length stage as it found it, so that
// the next entry starts alike whichever path decoded this one and however
// far past the stop it looked.
#pragma once

#include <stdint.h>

#include "bufio/bufio.h"
#include "console/progress.h"

enum DecodeResult : uint8_t {
    DECODE_WHOLE,          // decoded to the header's length and CRC
    DECODE_DAMAGED,        // the length or the CRC differs from the header's
    DECODE_TOO_MANY_BITS,  // codes wider than a decoder takes; nothing written
    DECODE_WRITE_FAILED,   // the output file took fewer bytes than it was given
};

// Why a decoder stopped before its input was spent.
enum DecodeStop : uint8_t {
    DECODE_GOING,       // it did not
    DECODE_STOP_BOUND,  // the output reached the original size and more came
    DECODE_STOP_WRITE,  // a write to the output file fell short
    DECODE_STOP_WIDTH,  // the stream asks for codes wider than 13 bits
};

// The run-length stage (decode/rle.h): whether the escape byte is pending,
// and the last literal.
struct RleState {
    unsigned escaped;
    unsigned char last;
};

struct DecodeEntry {
    // The entry as its header gives it.
    unsigned char packing_type;
    uint32_t compressed_size;
    uint32_t original_size;  // the most the entry may write
    uint16_t header_crc;
    // The input, from the entry's first data byte: the compressed bytes not
    // yet taken, 64-bit so that any size counts down, and on below 0 where
    // packing type 10 finishes a symbol past the entry's end.
    BufferedFile* in;
    int64_t input_remaining;
    // The output: bytes it may still take, the CRC-16 of those it took.
    BufferedFile* out;
    uint32_t output_left;
    uint16_t crc;
    DecodeStop stop;
    RleState rle;
    ProgressState progress;
    int width_limit;  // packing type 8's first byte, for DECODE_TOO_MANY_BITS
};

inline void decode_begin(DecodeEntry* e, BufferedFile* in, BufferedFile* out, unsigned char packing_type,
                  uint32_t compressed_size, uint32_t original_size, uint16_t header_crc,
                  unsigned char rle_last) {
    e->packing_type = packing_type;
    e->compressed_size = compressed_size;
    e->original_size = original_size;
    e->header_crc = header_crc;
    e->in = in;
    e->input_remaining = compressed_size;
    e->out = out;
    e->output_left = original_size;
    e->crc = 0;
    e->stop = DECODE_GOING;
    e->rle.escaped = 0;
    e->rle.last = rle_last;
}

// Decodes the entry (packing type 1, 2, 8, 9 or 10) into `out`, leaving the
// bytes in its buffer for the caller's flush.
DecodeResult decode_entry(DecodeEntry* e);
// The same with the decoders' reference paths (decode/config.h), which the
// tests hold the accelerators against.
DecodeResult decode_entry_reference(DecodeEntry* e);
