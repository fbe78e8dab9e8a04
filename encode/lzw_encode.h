// LZW encoder of packing types 8 and 9, fed by blocks.
//
// The code stream is built to the decoder's rules: codes packed least
// significant bit first into groups of as many bytes as the code width, a
// group cut short (and padded) after a clear code and at every width change,
// and the width grown exactly when the decoder, which assigns each entry one
// code later than the encoder, grows it.
//
// `lzw_begin` readies the record, `lzw_feed` takes the bytes to encode in
// blocks of any size, `lzw_end` writes the last code; the code stream goes
// to the writer as it is made. The tables have a fixed size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "decode/lzw_format.h"
#include "encode/pack_writer.h"

enum {
    LZW_ENCODE_HASH_BITS = 15,
    LZW_ENCODE_HASH_SIZE = 1 << LZW_ENCODE_HASH_BITS,
    LZW_PAIR_KEYS = 1 << 16,   // keys of a literal and a byte
    LZW_LONGEST = 1 << 13,  // bytes of the longest string a table can hold
    LZW_AHEAD_BACK = 3,     // bytes a look-ahead symbol may stop short
    LZW_AHEAD_LANES = LZW_AHEAD_BACK + 1,
    // The look-ahead needs two strings' worth of input beyond the symbol it
    // places, and the byte after.
    LZW_AHEAD_NEED = 2 * LZW_LONGEST + 1,
    LZW_WINDOW_SIZE = 65536 + LZW_AHEAD_NEED,
};

struct LzwEncoder {
    PackBuffer out;
    // The code writer and its model of the decoder's table.
    uint32_t bits;       // pending bits, least significant first
    int nbits;
    int group_codes;     // codes in the current group
    int group_bytes;     // bytes of the current group already written
    LzwGrowth dec;       // the decoder's table: its width, its next entry
    bool dec_first;      // the decoder assigns nothing for the stream's first code
    // The string table, by key prefix << 8 | byte: the keys of a literal
    // prefix index `pair` directly; the others go by open addressing with
    // linear probing, each cell a code (0 for none) whose key is key_of[code].
    uint16_t pair[LZW_PAIR_KEYS];
    uint16_t cell[LZW_ENCODE_HASH_SIZE];
    uint32_t key_of[LZW_LONGEST];
    int next_code;
    uint64_t checkpoint;  // input position of the next ratio check
    uint64_t best_ratio;
    uint32_t prefix;      // code of the string matched so far
    uint64_t pos;         // input bytes taken
    // The look-ahead parse: input held until LZW_AHEAD_NEED bytes follow
    // the next symbol (or the input has ended), and the codes of matches,
    // paths[..][k] covering k + 1 bytes: paths[path_order[0]] is the
    // longest match at the next symbol (path_len bytes, 0 when not yet
    // found), the others hold the candidates.
    bool ahead;
    size_t win_start, win_end;
    uint64_t win_pos;     // input position of window[0]
    unsigned char window[LZW_WINDOW_SIZE];
    uint16_t paths[LZW_AHEAD_LANES + 1][LZW_LONGEST];
    uint8_t path_order[LZW_AHEAD_LANES + 1];
    size_t path_len;
    size_t longest;       // bytes of the longest string in the table
};

// Codes of at most `width_limit` bits (9 to 13); `ahead`: the look-ahead
// parse instead of the greedy one.
void lzw_begin(LzwEncoder* e, int width_limit, PackWriter* w, bool ahead = false);
void lzw_feed(LzwEncoder* e, const unsigned char* p, size_t n);
void lzw_end(LzwEncoder* e);
