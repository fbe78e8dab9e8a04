// LZW encoder: the longest known string is extended byte by byte through a
// hash table of (prefix code, byte) pairs; on a miss its code is written and
// the pair becomes the next entry. The string matched so far is the only
// state carried from one block to the next, so the stream does not depend
// on how the input is split. The look-ahead parse (`ahead`) holds input
// back in a window, long enough for two strings, and may stop a symbol
// short of its longest match (`lzw_ahead_run`); the entry made then is one
// the table already holds, and only takes its code.
//
// The writer keeps a model of the decoder's table (`dec`, the growth rules
// of decode/lzw_format.h, which the decoder uses too) and moves it exactly
// as the decoder will on reading each code, so widths and group cuts agree
// on both sides. After a clear code the decoder first fills entry 256 with a
// string nobody uses, so the encoder's first new entry is 257 then as at the
// start.
//
// Once the table is full the compression ratio is checked every
// `LZW_CHECK_GAP` input bytes; when it falls below the best seen since the
// last clear, a clear code starts a fresh table.
#include "encode/lzw_encode.h"

#include <string.h>

#include "encode/lanes.h"

namespace {

enum { LZW_CHECK_GAP = 10000 };

// Ends the group of codes of `width` bits: its last byte, then zero bytes
// up to `width` bytes.
void lzw_end_group(LzwEncoder* w, int width) {
    if (w->group_codes == 0) return;
    if (w->nbits > 0) {
        pack_buffer_byte(&w->out, static_cast<unsigned char>(w->bits));
        w->group_bytes++;
    }
    while (w->group_bytes < width) {
        pack_buffer_byte(&w->out, 0);
        w->group_bytes++;
    }
    w->bits = 0;
    w->nbits = 0;
    w->group_codes = 0;
    w->group_bytes = 0;
}

void lzw_put_code(LzwEncoder* w, int code) {
    w->bits |= static_cast<uint32_t>(code) << w->nbits;
    w->nbits += w->dec.width;
    while (w->nbits >= 8) {
        pack_buffer_byte(&w->out, static_cast<unsigned char>(w->bits));
        w->bits >>= 8;
        w->nbits -= 8;
        w->group_bytes++;
    }
    if (++w->group_codes == LZW_GROUP_CODES) lzw_end_group(w, w->dec.width);
}

// Writes one code and moves the decoder model as reading it will.
void lzw_write(LzwEncoder* w, int code) {
    lzw_put_code(w, code);
    if (code == LZW_CLEAR) {
        lzw_end_group(w, w->dec.width);
        lzw_growth_clear(&w->dec);
        return;
    }
    if (w->dec_first) {
        w->dec_first = false;
        return;
    }
    if (!lzw_growth_can_assign(&w->dec)) return;
    // The growth ends the group of the width it had.
    int width = w->dec.width;
    if (lzw_growth_assigned(&w->dec)) lzw_end_group(w, width);
}

inline uint32_t lzw_hash(uint32_t key) {
    return (key * 0x9E3779B1u) >> (32 - LZW_ENCODE_HASH_BITS);
}

inline uint32_t lzw_key(unsigned prefix, unsigned char c) {
    return static_cast<uint32_t>(prefix) << 8 | c;
}

// The code of a key whose prefix is a code (not a literal), 0 for none.
inline unsigned lzw_find_hashed(const LzwEncoder* w, uint32_t key) {
    for (uint32_t h = lzw_hash(key);; h = (h + 1) & (LZW_ENCODE_HASH_SIZE - 1)) {
        unsigned c = w->cell[h];
        if (c == 0 || w->key_of[c] == key) return c;
    }
}

inline unsigned lzw_find(const LzwEncoder* w, uint32_t key) {
    return key < LZW_PAIR_KEYS ? w->pair[key] : lzw_find_hashed(w, key);
}

// Enters `code` under a key the table does not hold.
inline void lzw_enter(LzwEncoder* w, uint32_t key, unsigned code) {
    if (key < LZW_PAIR_KEYS) {
        w->pair[key] = static_cast<uint16_t>(code);
        return;
    }
    uint32_t h = lzw_hash(key);
    while (w->cell[h] != 0) h = (h + 1) & (LZW_ENCODE_HASH_SIZE - 1);
    w->cell[h] = static_cast<uint16_t>(code);
    w->key_of[code] = key;
}

void lzw_clear_table(LzwEncoder* w) {
    memset(w->pair, 0, sizeof w->pair);
    memset(w->cell, 0, sizeof w->cell);
}

// The ratio check at input position `at` of a full table; returns whether
// it started a fresh one.
bool lzw_check_ratio(LzwEncoder* w, uint64_t at) {
    w->checkpoint = at + LZW_CHECK_GAP;
    uint64_t ratio = (at << 8) / (pack_buffer_total(&w->out) + 1);
    if (ratio >= w->best_ratio) {
        w->best_ratio = ratio;
        return false;
    }
    lzw_write(w, LZW_CLEAR);
    lzw_clear_table(w);
    w->next_code = LZW_FIRST_FREE;
    w->best_ratio = 0;
    w->longest = 1;
    return true;
}

// The table's lookups for the look-ahead's lanes (encode/lanes.h).
int lzw_literal(unsigned char c) { return c; }

unsigned lzw_pair(const LzwEncoder* w, int sym, unsigned char c) {
    return w->pair[lzw_key(static_cast<unsigned>(sym), c)];
}

unsigned lzw_next(const LzwEncoder* w, int code, unsigned char c) {
    return lzw_find_hashed(w, lzw_key(static_cast<unsigned>(code), c));
}

static_assert(static_cast<int>(LZW_AHEAD_LANES) == LANES, "the look-ahead follows a lane per candidate");

inline size_t lzw_walk(const LzwEncoder* w, const unsigned char* p, size_t n, uint16_t* path, size_t len) {
    return lanes_walk<LzwEncoder, uint16_t, lzw_pair, lzw_next>(w, p, n, path, len);
}

inline size_t lzw_match(const LzwEncoder* w, const unsigned char* p, size_t n, uint16_t* path) {
    return lanes_match_one<LzwEncoder, uint16_t, lzw_literal, lzw_pair, lzw_next>(w, p, n, path);
}

// The look-ahead parse over the input held in the window: places one symbol
// at a time while LZW_AHEAD_NEED bytes follow it, or up to the end when
// `final`. The match at the next symbol is kept from one step to the next.
void lzw_ahead_run(LzwEncoder* w, bool final) {
    const unsigned char* win = w->window;
    size_t i = w->win_start, end = w->win_end;
    while (i < end && (final || end - i >= LZW_AHEAD_NEED)) {
        uint16_t* path = w->paths[w->path_order[0]];
        size_t n = w->path_len;
        if (n == 0) n = lzw_match(w, win + i, end - i, path);
        // The symbol may stop 1 to LZW_AHEAD_BACK bytes short of the
        // longest match (n bytes) when the string after it then reaches
        // further; of those, the one that reaches furthest wins, the longest
        // on a tie. While the table fills, stopping short costs a code (the
        // entry made of this string and the next byte is one the table
        // holds, where the longest match would have made a new, longer one),
        // so, as for packing type 10, a shorter symbol must reach more than
        // 3n/8 bytes further; once the table is full nothing is entered any
        // more, and any cut that reaches further wins. The candidates are
        // only looked up; the one chosen is then written as the greedy parse
        // writes. Each candidate's match ends within what the chosen cut
        // reaches (plus 3n/8), so the work stays linear in the input.
        // Lane k starts the next string k bytes before the end of the
        // longest match (lane 0 right after it); a literal (n = 1) has
        // nothing to choose, and its next match is found after its entry.
        bool filling = w->next_code < w->dec.code_limit;
        size_t margin = filling ? 3 * n : 0;
        int lanes = n == 1 ? 0 : 1;
        // No string of the table is longer than `longest`, so a candidate
        // that cannot pass the longest match by the margin is not followed.
        while (lanes > 0 && lanes < LZW_AHEAD_LANES && static_cast<size_t>(lanes) < n &&
               8 * (n - static_cast<size_t>(lanes) + w->longest) > 8 * (n + 1) + margin)
            lanes++;
        uint16_t* lane_path[LZW_AHEAD_LANES];
        for (int k = 0; k < LZW_AHEAD_LANES; k++) lane_path[k] = w->paths[w->path_order[1 + k]];
        size_t next_len;
        int chosen = lanes_choose<LzwEncoder, uint16_t, lzw_literal, lzw_pair, lzw_next>(w, win + i, win + end, n, lanes,
                                                                                        margin, lane_path, &next_len);
        size_t take = n - static_cast<size_t>(chosen);
        unsigned sym = path[take - 1];
        lzw_write(w, static_cast<int>(sym));
        i += take;
        uint8_t t = w->path_order[0];
        w->path_order[0] = w->path_order[1 + chosen];
        w->path_order[1 + chosen] = t;
        w->path_len = next_len;
        if (i == end) break;
        // The entry the decoder makes of this string and the next byte; a
        // shorter symbol's is one the table holds, and only takes a code.
        uint32_t key = lzw_key(sym, win[i]);
        bool added = false;
        if (w->next_code < w->dec.code_limit) {
            if (lzw_find(w, key) == 0) {
                lzw_enter(w, key, static_cast<unsigned>(w->next_code));
                added = true;
                if (take + 1 > w->longest) w->longest = take + 1;
            }
            w->next_code++;
        } else if (w->win_pos + i >= w->checkpoint && lzw_check_ratio(w, w->win_pos + i)) {
            w->path_len = 0;  // found in the table just cleared
        }
        // The match kept for the next symbol may go on through the new entry.
        uint16_t* kept = w->paths[w->path_order[0]];
        size_t kn = w->path_len;
        if (added && kn > 0 && i + kn < end && lzw_key(kept[kn - 1], win[i + kn]) == key)
            w->path_len = lzw_walk(w, win + i, end - i, kept, kn);
    }
    w->win_start = i;
}

void lzw_feed_ahead(LzwEncoder* w, const unsigned char* p, size_t n) {
    while (n > 0) {
        if (w->win_end == LZW_WINDOW_SIZE) {
            memmove(w->window, w->window + w->win_start, w->win_end - w->win_start);
            w->win_pos += w->win_start;
            w->win_end -= w->win_start;
            w->win_start = 0;
        }
        size_t k = LZW_WINDOW_SIZE - w->win_end;
        if (k > n) k = n;
        memcpy(w->window + w->win_end, p, k);
        w->win_end += k;
        p += k;
        n -= k;
        lzw_ahead_run(w, false);
    }
}

}  // namespace

void lzw_begin(LzwEncoder* w, int width_limit, PackWriter* writer, bool ahead) {
    pack_buffer_begin(&w->out, writer);
    w->bits = 0;
    w->nbits = 0;
    w->group_codes = 0;
    w->group_bytes = 0;
    lzw_growth_begin(&w->dec, width_limit);
    w->dec_first = true;
    lzw_clear_table(w);
    w->next_code = LZW_FIRST_FREE;
    w->checkpoint = LZW_CHECK_GAP;
    w->best_ratio = 0;
    w->prefix = 0;
    w->pos = 0;
    w->ahead = ahead;
    w->win_start = w->win_end = 0;
    w->win_pos = 0;
    for (int k = 0; k <= LZW_AHEAD_LANES; k++) w->path_order[k] = static_cast<uint8_t>(k);
    w->path_len = 0;
    w->longest = 1;
}

void lzw_feed(LzwEncoder* w, const unsigned char* p, size_t n) {
    if (n == 0) return;
    if (w->ahead) {
        lzw_feed_ahead(w, p, n);
        return;
    }
    size_t i = 0;
    if (w->pos == 0) {
        w->prefix = p[0];
        i = 1;
    }
    uint32_t prefix = w->prefix;
    const uint64_t base = w->pos;  // input position of p[0]
    for (; i < n; i++) {
        unsigned char c = p[i];
        uint32_t key = lzw_key(prefix, c);
        unsigned code = lzw_find(w, key);
        if (code != 0) {
            prefix = code;
            continue;
        }
        lzw_write(w, static_cast<int>(prefix));
        prefix = c;
        if (w->next_code < w->dec.code_limit) {
            lzw_enter(w, key, static_cast<unsigned>(w->next_code++));
        } else if (base + i >= w->checkpoint) {
            lzw_check_ratio(w, base + i);
        }
    }
    w->prefix = prefix;
    w->pos = base + n;
}

// The last group is written only as far as its codes reach.
void lzw_end(LzwEncoder* w) {
    if (w->ahead) lzw_ahead_run(w, true);
    else if (w->pos > 0) lzw_write(w, static_cast<int>(w->prefix));
    if (w->nbits > 0) pack_buffer_byte(&w->out, static_cast<unsigned char>(w->bits));
    pack_buffer_flush(&w->out);
}
