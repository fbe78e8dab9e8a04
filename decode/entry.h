// One entry's decoding: what a decoder is given, what it keeps while it
// runs, and what it leaves for the caller.
//
// The caller fills a `DecodeEntry` with `decode_begin` from the entry's
// header, over the buffered file standing at the entry's first data byte
// (read through a source, decode/source.h) and a sink for the output
// (decode/sink.h), and calls `decode_entry` (decode/dispatch.h), which runs
// the decoder of the packing type and judges what it wrote. No decoder prints a message or
// ends the process: everything that happened comes back in the record and
// the result, for the caller to report. The run-length stage's last
// literal carries from one entry to the next; the caller hands it in and
// takes it back out of `rle`.
//
// Progress: the LZW decoders count ten half cells, each due once another
// tenth (at least 100 bytes) of the compressed input has been taken, in
// `progress`, and tell `show`, when the caller gives one, as each becomes
// due: that the cells begin (once the entry is seen to decode), each half
// cell, and that they end (unless the output failed, which ends the run
// where it stands). What draws them is the caller's; the count is there
// for any caller to read.
//
// Output is bounded by the header: an entry never writes more than its
// original size. A decoder whose output would pass the bound stops there
// (`DECODE_STOP_BOUND`), as one whose output file refuses a write stops
// (`DECODE_STOP_WRITE`); neither draws another progress cell. An entry
// that stopped early leaves the run-length stage as it found it, so that
// the next entry starts alike whichever path decoded this one and however
// far past the stop it looked.
#pragma once

#include <stdint.h>

#include "bufio/bufio.h"
#include "decode/source.h"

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

// What `DecodeEntry::show` is told, with the half cells counted so far.
enum DecodeEvent : uint8_t {
    DECODE_CELLS_BEGIN,  // the decoder has started; cells may follow
    DECODE_CELL,         // another half cell is due
    DECODE_CELLS_END,    // the decoder has ended, its output whole so far
};
typedef void (*DecodeShow)(DecodeEvent event, int half_steps);

struct DecodeProgress {
    uint32_t step;      // compressed bytes per half cell, at least 100
    int64_t threshold;  // next half cell once the remaining count is at or below
    int16_t half_steps; // 0 to 10
    uint8_t begun;      // the cells have begun
};

// The run-length stage (decode/rle.h): whether the escape byte is pending,
// and the last literal.
struct RleState {
    unsigned escaped;
    unsigned char last;
};

struct DecodeSink;

struct DecodeEntry {
    // The entry as its header gives it.
    unsigned char packing_type;
    uint32_t compressed_size;
    uint32_t original_size;  // the most the entry may write
    uint16_t header_crc;
    // The input, from the entry's first data byte: the compressed bytes not
    // yet taken, 64-bit so that any size counts down, and on below 0 where
    // packing type 10 finishes a symbol past the entry's end.
    DecodeSource in;
    int64_t input_remaining;
    // The output: bytes it may still take, the CRC-16 of those it took.
    DecodeSink* out;
    uint32_t output_left;
    uint16_t crc;
    DecodeStop stop;
    RleState rle;
    DecodeProgress progress;
    DecodeShow show;  // or null: nothing is shown
    int width_limit;  // packing type 8's first byte, for DECODE_TOO_MANY_BITS
};

// The record for an entry read from `in`, written to `out`; nothing shown
// until the caller sets `show`.
void decode_begin(DecodeEntry* e, BufferedFile* in, DecodeSink* out, unsigned char packing_type,
                  uint32_t compressed_size, uint32_t original_size, uint16_t header_crc,
                  unsigned char rle_last);

// The progress of an LZW entry: the cells begin (its size counts packing
// type 8's width byte too), and the next half cell (see sink_cell, which
// the decoders call).
void decode_progress_begin(DecodeEntry* e);
void decode_progress_step(DecodeEntry* e);

// Whether a half cell is due; the common case is one comparison.
inline int decode_progress_due(const DecodeEntry* e) {
    return e->input_remaining <= e->progress.threshold;
}
