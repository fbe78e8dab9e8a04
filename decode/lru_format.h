// Packing type 10: the rules of the symbol stream and of the code table,
// written once for the decoder and the encoder, which must follow them
// alike to the bit and, once the table is full, to the slot.
//
// Format notes.
// - Symbols and prefix links share one signed 16-bit space: 1 to 7935 are
//   codes of the string table, -1 to -256 the literal bytes 0x00 to 0xFF
//   held as their complement, 0 the end code.
// - Bits are packed least significant bit first. An entry's first symbol is
//   a literal in literal-flag form whose flag bit is skipped unexamined.
// - Literal-flag mode: a flag bit, then a code of the current width (1) or
//   an 8-bit literal (0). Plain mode: one value of the current width, the
//   value less 256 (`lru_symbol`).
// - The mode (`lru_mode_rule`): literal-flag mode while fewer than 375 of
//   the last 500 symbols were codes, counted over a ring (`LruRing`) that
//   starts empty and takes every symbol but the first and the end code.
// - One code is defined per symbol after the first: the previous symbol's
//   string followed by the current one's first byte. While the table grows
//   (`lru_grow`) the code takes the next number, and the width, 1 bit at
//   first, grows by one once the last code reaches the width limit: 2^width
//   in literal-flag mode, 2^width - 256 in plain mode (`lru_width_limit`).
//   A change of mode sets the limit anew from the width, which never
//   shrinks; 13 bits carry every code in either mode.
// - Ages: a code gets age 2 when defined and age 4 whenever it lies on the
//   chain of a string just decoded. Once all 7935 codes are defined every
//   new code takes the slot that `find_lru_code` picks, which lowers the
//   ages the scan passes.
// - A code above the last one defined stands for the single byte 0xFF; only
//   a damaged stream has one.
#pragma once

#include <stdint.h>

enum {
    LRU_MAX_CODE = 7935,        // the highest code of the table
    LRU_SLOTS = 7936,           // slots of each table array; slot 0 is never used
    LRU_RING_SIZE = 500,
    LRU_PLAIN_THRESHOLD = 375,  // codes among the last 500 symbols for plain mode
    LRU_AGE_DEFINED = 2,
    LRU_AGE_USED = 4,
};

// The width, the mode and the table's fill, which change per symbol.
struct LruCodes {
    unsigned width;        // bits of a code, 1 to 13
    unsigned width_limit;  // the width grows once last_code reaches this
    unsigned flag_mode;    // 1: literal-flag mode, 0: plain mode
    unsigned last_code;    // the highest code defined
};

inline unsigned lru_width_limit(unsigned width, unsigned flag_mode) {
    return (1u << width) - (flag_mode ? 0u : 256u);
}

inline void lru_codes_begin(LruCodes* c) {
    c->width = 1;
    c->flag_mode = 1;
    c->width_limit = lru_width_limit(c->width, c->flag_mode);
    c->last_code = 0;
}

// The symbol from a value read in the current mode: in literal-flag mode a
// code as it is and a literal as its complement, in plain mode the value
// less 256.
inline int lru_symbol(unsigned flag_mode, unsigned is_code_flag, unsigned v) {
    if (flag_mode) return static_cast<int16_t>((is_code_flag ? v : ~v) & 0xFFFF);
    return static_cast<int16_t>((v - 256u) & 0xFFFF);
}

// The mode for a count of codes among the last 500 symbols; returns 1 when
// it changed.
inline int lru_mode_rule(LruCodes* c, unsigned string_count) {
    unsigned want_flag = string_count < LRU_PLAIN_THRESHOLD;
    if (want_flag == c->flag_mode) return 0;
    c->flag_mode = want_flag;
    c->width_limit = lru_width_limit(c->width, c->flag_mode);
    return 1;
}

// The slot of the next code while the table grows.
inline unsigned lru_grow(LruCodes* c) {
    unsigned slot = ++c->last_code;
    if (c->last_code >= c->width_limit) {
        c->width++;
        c->width_limit = lru_width_limit(c->width, c->flag_mode);
    }
    return slot;
}

// The ring of the last 500 symbols: 1 for a code.
struct LruRing {
    uint8_t is_code[LRU_RING_SIZE];
    unsigned pos;           // the slot the next symbol overwrites
    unsigned string_count;  // how many hold 1
};

inline void lru_ring_begin(LruRing* r) {
    for (int i = 0; i < LRU_RING_SIZE; i++) r->is_code[i] = 0;
    r->pos = 0;
    r->string_count = 0;
}

inline void lru_ring_add(LruRing* r, int sym) {
    unsigned is_code = sym > 0;
    r->string_count += is_code - r->is_code[r->pos];
    r->is_code[r->pos] = static_cast<uint8_t>(is_code);
    r->pos = r->pos == LRU_RING_SIZE - 1 ? 0 : r->pos + 1;
}

// The slot to be redefined once all codes are defined: scans from the slot
// after *scan_pos, lowering each age it passes, and stops at the first age
// that falls to 0 (updating *scan_pos) or after one full turn (leaving it).
// Returns the first slot of the lowest age met. `ages` has LRU_SLOTS entries.
inline uint16_t find_lru_code(uint16_t* scan_pos, uint8_t* ages) {
    unsigned best_age = 257, best = 0;
    unsigned start = *scan_pos, p = start;
    for (;;) {
        p = p == LRU_MAX_CODE ? 1 : p + 1;
        unsigned a = ages[p];
        if (a < best_age) {
            best = p;
            best_age = a;
        }
        ages[p] = static_cast<uint8_t>(a - 1);
        if (p == start) return static_cast<uint16_t>(best);  // a full turn: scan_pos stays
        if (a == 1) break;  // the age has fallen to 0
    }
    *scan_pos = static_cast<uint16_t>(p);
    return static_cast<uint16_t>(best);
}
