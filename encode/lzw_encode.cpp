// LZW encoder: the longest known string is extended byte by byte through a
// hash table of (prefix code, byte) pairs; on a miss its code is written and
// the pair becomes the next entry. The string matched so far is the only
// state carried from one block to the next, so the stream does not depend
// on how the input is split.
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

}  // namespace

void lzw_begin(LzwEncoder* w, int width_limit, PackWriter* writer) {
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
}

void lzw_feed(LzwEncoder* w, const unsigned char* p, size_t n) {
    if (n == 0) return;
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
    if (w->pos > 0) {
        lzw_write(w, static_cast<int>(w->prefix));
        if (w->nbits > 0) pack_buffer_byte(&w->out, static_cast<unsigned char>(w->bits));
    }
    pack_buffer_flush(&w->out);
}
