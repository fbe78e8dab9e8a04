// Packing types 8 and 9: the rules of the code stream, written once for the
// decoder and the encoder, which must follow them alike to the bit.
//
// Format notes.
// - Packing type 9's data is a code stream with codes of at most 13 bits.
//   Packing type 8's first byte is its width limit (13 at most), the code
//   stream follows, and the decoded bytes are run-length encoded
//   (decode/rle.h).
// - Codes 0 to 255 stand for their byte and 256 is the clear code. From 257
//   on, codes name table entries, assigned one per code read after the
//   stream's first: the previous code's string followed by the first byte
//   of the current code's string. A code that names the entry about to be
//   assigned stands for the previous string followed by that string's own
//   first byte.
// - Codes are packed least significant bit first into groups of as many
//   bytes as the code width, eight codes to a full group. A clear code, and
//   the code whose entry makes the width grow, end their group: the next
//   code starts a group of its own. The last group may be short and holds
//   as many whole codes as its bits allow. There is no end code.
// - The width (`LzwGrowth`) starts at 9 bits. It grows by one when an
//   assignment takes the next free entry past the largest code of the
//   width; at the width limit the largest code is 2^limit, which the table
//   never passes, so the width stays. (With a limit of 9 the width still
//   reaches 10: the growth at 511 comes before the limit is looked at.)
//   Entries are assigned while fewer than 2^limit exist.
// - A clear code sets the width back to 9 and the next free entry to 256:
//   the first code after it assigns entry 256, which no code can name (256
//   reads as a clear code), so the encoder's first new entry is 257 again.
#pragma once

enum {
    LZW_CLEAR = 256,
    LZW_FIRST_FREE = 257,
    LZW_TABLE_SIZE = 8192,  // entries of a 13-bit table
    LZW_START_WIDTH = 9,
    LZW_MAX_WIDTH = 13,
    LZW_GROUP_CODES = 8,  // codes in a full group
};

// How far the table has grown, as both sides count it.
struct LzwGrowth {
    int next_free;    // the entry the next assignment fills
    int width;        // of the codes read now
    int max_code;     // the width grows once next_free passes this
    int code_limit;   // entries are assigned below this: 2^width_limit
    int width_limit;
};

inline void lzw_growth_begin(LzwGrowth* g, int width_limit) {
    g->width_limit = width_limit;
    g->code_limit = width_limit < 0 ? 0 : 1 << width_limit;
    g->next_free = LZW_FIRST_FREE;
    g->width = LZW_START_WIDTH;
    g->max_code = (1 << LZW_START_WIDTH) - 1;
}

inline void lzw_growth_clear(LzwGrowth* g) {
    g->next_free = LZW_CLEAR;
    g->width = LZW_START_WIDTH;
    g->max_code = (1 << LZW_START_WIDTH) - 1;
}

inline int lzw_growth_can_assign(const LzwGrowth* g) {
    return g->next_free < g->code_limit;
}

// Counts the entry just assigned; returns 1 when the width has grown, which
// ends the group.
inline int lzw_growth_assigned(LzwGrowth* g) {
    g->next_free++;
    if (g->next_free <= g->max_code) return 0;
    g->width++;
    g->max_code = g->width == g->width_limit ? g->code_limit : (1 << g->width) - 1;
    return 1;
}
