// The string table of the type 10 encoder: the code of a (prefix, byte) key.
//
// A key is prefix << 8 | byte, the prefix a value below 8192: below 256 a
// literal, from 256 up a code (the encoder maps its own symbols so). Keys
// of a literal and a byte, below CT_PAIR_KEYS, index `pair` directly. The
// others go by open addressing with linear probing that never wraps round:
// the overflow cells behind the 2^16 home cells hold the longest run there
// can be, one cell per code. A key stands for one code at a time: entering
// a key already held changes nothing, and a code is taken out only while its
// key stands for it (`ct_remove`, with backward-shift deletion, so that no
// probe sequence is broken). The table is a map; how it is laid out shows in
// no result.
//
// A cell holds a code with what is needed to tell its key: the key is mixed
// by a multiplication modulo 2^21, which is one to one; the top 16 bits of
// the mix are the key's home cell, the low 5 bits (its quotient) go into the
// cell with the code and the distance from home. So one load, not a load of
// the cell and then one of the code's key, tells whether a cell holds a key;
// the home cell, where nearly every lookup ends, is looked at inline
// (`ct_code_of`). The plain search (`ct_code_plain`) is the reference.
#pragma once

#include <stdint.h>

enum {
    CT_PAIR_KEYS = 1 << 16,   // keys of a literal and a byte
    CT_KEY_BITS = 21,         // keys of a code and a byte are below 2^21
    CT_HOME_BITS = 16,
    CT_CODES = 8192,          // codes are 1 to 8191
    // Homes, then an overflow cell per code (no run of cells passes them),
    // and one more, so that every search meets an empty cell.
    CT_CELLS = (1 << CT_HOME_BITS) + CT_CODES + 1,
};

// cell: code | distance from home << 13 | quotient << 27; 0 is empty.
struct CodeTable {
    uint16_t pair[CT_PAIR_KEYS];
    uint32_t cell[CT_CELLS];
};

// Where a key of a code and a byte lives: its home cell and the bits that a
// cell at distance d from home holds above the code for it (tag + d << 13).
struct CtHome {
    uint32_t home;
    uint32_t tag;
};

// The key times CT_MIX holds the key's mix (its product by 0x9E3779B1
// modulo 2^21) in its top 21 bits: the home is the top 16, the quotient the
// next 5, which a shift by 16 takes to the tag's place. No mask is needed,
// which keeps a lookup that waits on its prefix short.
const uint32_t CT_MIX = 0x9E3779B1u << (32 - CT_KEY_BITS);

inline CtHome ct_home_mix(uint32_t mix) {
    CtHome h = {mix >> (32 - CT_HOME_BITS), mix << CT_HOME_BITS};
    return h;
}

inline CtHome ct_home(uint32_t key) { return ct_home_mix(key * CT_MIX); }

// The same for the key prefix << 8 | byte, with the prefix's product apart
// from the byte's, so that a lookup that waits on the prefix multiplies
// once after it.
inline CtHome ct_home_of(uint32_t prefix, unsigned char byte) {
    return ct_home_mix(prefix * (CT_MIX << 8) + byte * CT_MIX);
}

// Whether `cell`, at distance d from home, holds the key of `h` (an empty
// cell at distance 0 with quotient 0 passes too: its code is 0, none).
inline bool ct_holds(uint32_t cell, CtHome h, uint32_t d) { return (cell ^ (h.tag | d << 13)) < CT_CODES; }

// The code of a key of a code and a byte (65536 or more), 0 for none; the
// cells from the second on are searched by `ct_code_far`.
uint32_t ct_code_far(const CodeTable* t, uint32_t key);

inline uint32_t ct_code_at(const CodeTable* t, CtHome h, uint32_t key) {
    uint32_t c = t->cell[h.home] ^ h.tag;
    if (c < CT_CODES) return c;  // an empty home with quotient 0 included: 0
    if (c == h.tag) return 0;    // an empty home
    return ct_code_far(t, key);
}

// The code of the key prefix << 8 | byte (prefix 256 or more).
inline uint32_t ct_code_of(const CodeTable* t, uint32_t prefix, unsigned char byte) {
    return ct_code_at(t, ct_home_of(prefix, byte), prefix << 8 | byte);
}

// The same, cell by cell from home.
uint32_t ct_code_plain(const CodeTable* t, uint32_t key);

// Asks for the cells that the key's lookup will read.
inline void ct_prefetch(const CodeTable* t, uint32_t key) {
    __builtin_prefetch(&t->pair[key & (CT_PAIR_KEYS - 1)]);
    __builtin_prefetch(&t->cell[ct_home(key).home]);
}

void ct_clear(CodeTable* t);

// The cases of entering and taking out that go past a key's home cell.
bool ct_enter_far(CodeTable* t, uint32_t key, uint32_t code);
void ct_remove_far(CodeTable* t, uint32_t key, uint32_t code);

// Enters `code` (1 to 8191) under `key` unless the key stands for a code
// already; returns whether it was entered. An empty home, the common case,
// takes it at once.
inline bool ct_enter(CodeTable* t, uint32_t key, uint32_t code) {
    if (key < CT_PAIR_KEYS) {
        if (t->pair[key] != 0) return false;
        t->pair[key] = static_cast<uint16_t>(code);
        return true;
    }
    CtHome h = ct_home(key);
    if (t->cell[h.home] != 0) return ct_enter_far(t, key, code);
    t->cell[h.home] = code | h.tag;
    return true;
}

// Takes `code` out if `key` stands for it. A code in its home cell with an
// empty cell behind, the common case, leaves no run to close up.
inline void ct_remove(CodeTable* t, uint32_t key, uint32_t code) {
    if (key < CT_PAIR_KEYS) {
        if (t->pair[key] == code) t->pair[key] = 0;
        return;
    }
    CtHome h = ct_home(key);
    if (t->cell[h.home] == (code | h.tag) && t->cell[h.home + 1] == 0) {
        t->cell[h.home] = 0;
        return;
    }
    ct_remove_far(t, key, code);
}
