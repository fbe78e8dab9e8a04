// LZW encoder: the longest known string is extended byte by byte through a
// hash table of (prefix code, byte) pairs; on a miss its code is written and
// the pair becomes the next entry. The string matched so far is the only
// state carried from one block to the next, so the stream does not depend
// on how the input is split. The look-ahead parse (`ahead`) holds input
// back in a window, long enough for two strings, and may stop a symbol
// short of its longest match (`lzw_ahead_run`); the entry made then is one
// the table already holds, and only takes its code.
//
// The writer keeps a model of the decoder's table (`dec_next_free`, width
// and largest code) and moves it exactly as the decoder will on reading each
// code, so widths and group cuts agree on both sides. After a clear code the
// decoder first fills entry 256 with a string nobody uses, so the encoder's
// first new entry is 257 then as at the start.
//
// Once the table is full the compression ratio is checked every
// `LZW_CHECK_GAP` input bytes; when it falls below the best seen since the
// last clear, a clear code starts a fresh table.
#include "encode/lzw_encode.h"

#include <string.h>

namespace {

enum {
    LZW_CLEAR_CODE = 256,
    LZW_FIRST_CODE = 257,
    LZW_CHECK_GAP = 10000,
};

void lzw_end_group(LzwEncoder* w) {
    if (w->group_codes == 0) return;
    if (w->nbits > 0) {
        pack_buffer_byte(&w->out, static_cast<unsigned char>(w->bits));
        w->group_bytes++;
    }
    while (w->group_bytes < w->width) {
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
    w->nbits += w->width;
    while (w->nbits >= 8) {
        pack_buffer_byte(&w->out, static_cast<unsigned char>(w->bits));
        w->bits >>= 8;
        w->nbits -= 8;
        w->group_bytes++;
    }
    if (++w->group_codes == 8) lzw_end_group(w);
}

// Writes one code and moves the decoder model as reading it will.
void lzw_write(LzwEncoder* w, int code) {
    lzw_put_code(w, code);
    if (code == LZW_CLEAR_CODE) {
        lzw_end_group(w);
        w->width = 9;
        w->max_code = 511;
        w->dec_next_free = 256;
        return;
    }
    if (w->dec_first) {
        w->dec_first = false;
        return;
    }
    if (w->dec_next_free >= w->code_limit) return;
    if (++w->dec_next_free > w->max_code) {
        lzw_end_group(w);
        w->width++;
        w->max_code = w->width == w->width_limit ? w->code_limit : (1 << w->width) - 1;
    }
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

// Extends the match at `p` (at most `n` bytes) whose first `len` codes are
// in `path` (len >= 1) as far as the table goes; returns its length.
inline size_t lzw_walk(const LzwEncoder* w, const unsigned char* p, size_t n, uint16_t* path, size_t len) {
    for (; len < n; len++) {
        unsigned c = lzw_find(w, lzw_key(path[len - 1], p[len]));
        if (c == 0) break;
        path[len] = static_cast<uint16_t>(c);
    }
    return len;
}

// The longest match at `p`, from scratch (0 bytes when n is 0).
inline size_t lzw_match(const LzwEncoder* w, const unsigned char* p, size_t n, uint16_t* path) {
    if (n == 0) return 0;
    path[0] = p[0];
    return lzw_walk(w, p, n, path, 1);
}

// One of the matches that the look-ahead follows side by side: from `at`,
// the next byte at `p`, the code matched so far `cur`, and its path written
// up to `q`.
struct LzwLane {
    const unsigned char* at;
    const unsigned char* p;
    unsigned cur;
    uint16_t* q;
};

// Starts a lane at `at` (up to `end`): its literal and, by a direct lookup,
// the code of its first two bytes. Returns whether it goes on.
inline bool lzw_lane_start(const LzwEncoder* w, LzwLane* l, const unsigned char* at, const unsigned char* end,
                           uint16_t* path) {
    l->at = l->p = at;
    l->q = path;
    l->cur = 0;
    if (at == end) return false;
    l->cur = *l->p++;
    *l->q++ = static_cast<uint16_t>(l->cur);
    if (l->p == end) return false;
    unsigned c = w->pair[lzw_key(l->cur, *l->p)];
    if (c == 0) return false;
    l->cur = c;
    *l->q++ = static_cast<uint16_t>(c);
    return ++l->p != end;
}

// One more byte of a lane whose prefix is a code; returns whether it goes on.
__attribute__((always_inline)) inline bool lzw_lane_step(const LzwEncoder* w, LzwLane* l, const unsigned char* end) {
    unsigned c = lzw_find_hashed(w, lzw_key(l->cur, *l->p));
    if (c == 0) return false;
    l->cur = c;
    *l->q++ = static_cast<uint16_t>(c);
    return ++l->p != end;
}

// The longest matches of four lanes at once (lanes at `end` are empty), so
// that their lookups overlap in time: the same as lzw_match at each.
// Returns their lengths in len[].
static_assert(LZW_AHEAD_LANES == 4, "lzw_match_lanes follows four lanes");

inline void lzw_match_lanes(const LzwEncoder* w, const unsigned char* const* at, const unsigned char* end,
                            uint16_t* const* path, size_t* len) {
    LzwLane l0, l1, l2, l3;
    unsigned live = lzw_lane_start(w, &l0, at[0], end, path[0]);
    live |= lzw_lane_start(w, &l1, at[1], end, path[1]) << 1;
    live |= lzw_lane_start(w, &l2, at[2], end, path[2]) << 2;
    live |= lzw_lane_start(w, &l3, at[3], end, path[3]) << 3;
    while (live != 0) {
        if ((live & 1) && !lzw_lane_step(w, &l0, end)) live &= ~1u;
        if ((live & 2) && !lzw_lane_step(w, &l1, end)) live &= ~2u;
        if ((live & 4) && !lzw_lane_step(w, &l2, end)) live &= ~4u;
        if ((live & 8) && !lzw_lane_step(w, &l3, end)) live &= ~8u;
    }
    len[0] = static_cast<size_t>(l0.p - l0.at);
    len[1] = static_cast<size_t>(l1.p - l1.at);
    len[2] = static_cast<size_t>(l2.p - l2.at);
    len[3] = static_cast<size_t>(l3.p - l3.at);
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
        bool filling = w->next_code < w->code_limit;
        size_t margin = filling ? 3 * n : 0;
        int lanes = n == 1 ? 0 : 1;
        // No string of the table is longer than `longest`, so a candidate
        // that cannot pass the longest match by the margin is not followed.
        while (lanes > 0 && lanes < LZW_AHEAD_LANES && static_cast<size_t>(lanes) < n &&
               8 * (n - static_cast<size_t>(lanes) + w->longest) > 8 * (n + 1) + margin)
            lanes++;
        const unsigned char* at[LZW_AHEAD_LANES];
        uint16_t* lane_path[LZW_AHEAD_LANES];
        size_t len[LZW_AHEAD_LANES] = {0, 0, 0, 0};
        if (lanes > 0) {
            for (int k = 0; k < LZW_AHEAD_LANES; k++) {
                at[k] = k < lanes ? win + i + n - static_cast<size_t>(k) : win + end;
                lane_path[k] = w->paths[w->path_order[1 + k]];
            }
            lzw_match_lanes(w, at, win + end, lane_path, len);
        }
        size_t reach = n + len[0], best = reach;
        int chosen = 0;
        for (int k = 1; k < lanes; k++) {
            size_t r = n - static_cast<size_t>(k) + len[k];
            if (8 * r > 8 * reach + margin && r > best) {
                best = r;
                chosen = k;
            }
        }
        size_t take = n - static_cast<size_t>(chosen), next_len = len[chosen];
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
        if (w->next_code < w->code_limit) {
            if (lzw_find(w, key) == 0) {
                lzw_enter(w, key, static_cast<unsigned>(w->next_code));
                added = true;
                if (take + 1 > w->longest) w->longest = take + 1;
            }
            w->next_code++;
        } else if (w->win_pos + i >= w->checkpoint) {
            uint64_t at_pos = w->win_pos + i;
            w->checkpoint = at_pos + LZW_CHECK_GAP;
            uint64_t ratio = (at_pos << 8) / (pack_buffer_total(&w->out) + 1);
            if (ratio >= w->best_ratio) {
                w->best_ratio = ratio;
            } else {
                lzw_write(w, LZW_CLEAR_CODE);
                lzw_clear_table(w);
                w->next_code = LZW_FIRST_CODE;
                w->best_ratio = 0;
                w->longest = 1;
                w->path_len = 0;  // found in the table just cleared
            }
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
    w->width = 9;
    w->width_limit = width_limit;
    w->code_limit = 1 << width_limit;
    w->max_code = 511;
    w->dec_next_free = LZW_FIRST_CODE;
    w->dec_first = true;
    lzw_clear_table(w);
    w->next_code = LZW_FIRST_CODE;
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
        if (w->next_code < w->code_limit) {
            lzw_enter(w, key, static_cast<unsigned>(w->next_code++));
        } else if (base + i >= w->checkpoint) {
            uint64_t at = base + i;
            w->checkpoint = at + LZW_CHECK_GAP;
            uint64_t ratio = (at << 8) / (pack_buffer_total(&w->out) + 1);
            if (ratio >= w->best_ratio) {
                w->best_ratio = ratio;
            } else {
                lzw_write(w, LZW_CLEAR_CODE);
                lzw_clear_table(w);
                w->next_code = LZW_FIRST_CODE;
                w->best_ratio = 0;
            }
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
