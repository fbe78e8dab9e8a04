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

// Extends the match at `p` (at most `n` bytes) whose first `len` codes are
// in `path` (len >= 1) as far as the table goes; returns its length.
inline size_t lzw_walk(const LzwEncoder* w, const unsigned char* p, size_t n, uint16_t* path, size_t len) {
    const uint32_t* keys = w->keys;
    for (; len < n; len++) {
        uint32_t key = (static_cast<uint32_t>(path[len - 1]) << 8 | p[len]) + 1;
        uint32_t slot = lzw_hash(key);
        while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) & (LZW_ENCODE_HASH_SIZE - 1);
        if (keys[slot] == 0) break;
        path[len] = w->codes[slot];
    }
    return len;
}

// The longest match at `p`, from scratch (0 bytes when n is 0).
inline size_t lzw_match(const LzwEncoder* w, const unsigned char* p, size_t n, uint16_t* path) {
    if (n == 0) return 0;
    path[0] = p[0];
    return lzw_walk(w, p, n, path, 1);
}

// How many bytes short of the longest match a symbol of the look-ahead
// parse may stop while the table fills.
const size_t LZW_AHEAD_BACK = 3;

// The look-ahead parse over the input held in the window: places one symbol
// at a time while LZW_AHEAD_NEED bytes follow it, or up to the end when
// `final`. The match at the next symbol is kept from one step to the next.
void lzw_ahead_run(LzwEncoder* w, bool final) {
    const unsigned char* win = w->window;
    uint32_t* keys = w->keys;
    size_t i = w->win_start, end = w->win_end;
    while (i < end && (final || end - i >= LZW_AHEAD_NEED)) {
        uint16_t* path = w->paths[w->path_at];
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
        int next = (w->path_at + 1) % 3, spare = (w->path_at + 2) % 3;
        size_t take = n, next_len = lzw_match(w, win + i + n, end - i - n, w->paths[next]);
        size_t reach = n + next_len, best = reach;
        bool filling = w->next_code < w->code_limit;
        size_t margin = filling ? 3 * n : 0;
        for (size_t l = n - 1; l >= 1 && l + LZW_AHEAD_BACK >= n; l--) {
            // No string of the table is longer than `longest`.
            size_t most = l + w->longest;
            if (8 * most <= 8 * reach + margin || most <= best) break;
            size_t len = lzw_match(w, win + i + l, end - i - l, w->paths[spare]);
            size_t r = l + len;
            if (8 * r > 8 * reach + margin && r > best) {
                best = r;
                take = l;
                next_len = len;
                int t = next;
                next = spare;
                spare = t;
            }
        }
        lzw_write(w, path[take - 1]);
        i += take;
        if (i == end) break;
        // The entry the decoder makes of this string and the next byte; a
        // shorter symbol's is one the table holds, and only takes a code.
        uint32_t key = (static_cast<uint32_t>(path[take - 1]) << 8 | win[i]) + 1;
        uint32_t slot = lzw_hash(key);
        while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) & (LZW_ENCODE_HASH_SIZE - 1);
        bool added = false;
        if (w->next_code < w->code_limit) {
            if (keys[slot] == 0) {
                keys[slot] = key;
                w->codes[slot] = static_cast<uint16_t>(w->next_code);
                added = true;
                if (take + 1 > w->longest) w->longest = take + 1;
            }
            w->next_code++;
        } else if (w->win_pos + i >= w->checkpoint) {
            uint64_t at = w->win_pos + i;
            w->checkpoint = at + LZW_CHECK_GAP;
            uint64_t ratio = (at << 8) / (pack_buffer_total(&w->out) + 1);
            if (ratio >= w->best_ratio) {
                w->best_ratio = ratio;
            } else {
                lzw_write(w, LZW_CLEAR_CODE);
                memset(keys, 0, sizeof w->keys);
                w->next_code = LZW_FIRST_CODE;
                w->best_ratio = 0;
                w->longest = 1;
                next_len = 0;  // found in the table just cleared
            }
        }
        // The match kept for the next symbol may go on through the new entry.
        uint16_t* kept = w->paths[next];
        if (added && next_len > 0 && i + next_len < end &&
            (static_cast<uint32_t>(kept[next_len - 1]) << 8 | win[i + next_len]) + 1 == key)
            next_len = lzw_walk(w, win + i, end - i, kept, next_len);
        w->path_at = next;
        w->path_len = next_len;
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
    memset(w->keys, 0, sizeof w->keys);
    w->next_code = LZW_FIRST_CODE;
    w->checkpoint = LZW_CHECK_GAP;
    w->best_ratio = 0;
    w->prefix = 0;
    w->pos = 0;
    w->ahead = ahead;
    w->win_start = w->win_end = 0;
    w->win_pos = 0;
    w->path_at = 0;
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
    uint32_t* keys = w->keys;
    const uint64_t base = w->pos;  // input position of p[0]
    for (; i < n; i++) {
        unsigned char c = p[i];
        uint32_t key = (prefix << 8 | c) + 1;
        uint32_t slot = lzw_hash(key);
        while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) & (LZW_ENCODE_HASH_SIZE - 1);
        if (keys[slot] == key) {
            prefix = w->codes[slot];
            continue;
        }
        lzw_write(w, static_cast<int>(prefix));
        prefix = c;
        if (w->next_code < w->code_limit) {
            keys[slot] = key;
            w->codes[slot] = static_cast<uint16_t>(w->next_code++);
        } else if (base + i >= w->checkpoint) {
            uint64_t at = base + i;
            w->checkpoint = at + LZW_CHECK_GAP;
            uint64_t ratio = (at << 8) / (pack_buffer_total(&w->out) + 1);
            if (ratio >= w->best_ratio) {
                w->best_ratio = ratio;
            } else {
                lzw_write(w, LZW_CLEAR_CODE);
                memset(keys, 0, sizeof w->keys);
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
