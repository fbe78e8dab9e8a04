// LZW encoder: the longest known string is extended byte by byte through a
// hash table of (prefix code, byte) pairs; on a miss its code is written and
// the pair becomes the next entry.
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

#include <stdint.h>
#include <string.h>

#include "encode/rle_encode.h"

namespace {

enum {
    LZW_CLEAR_CODE = 256,
    LZW_FIRST_CODE = 257,
    LZW_HASH_BITS = 15,
    LZW_HASH_SIZE = 1 << LZW_HASH_BITS,
    LZW_CHECK_GAP = 10000,
};

struct LzwWriter {
    std::vector<unsigned char>* out;
    uint32_t bits;       // pending bits, least significant first
    int nbits;
    int group_codes;     // codes in the current group
    int group_bytes;     // bytes of the current group already written
    int width;
    int width_limit;
    int code_limit;
    int max_code;
    int dec_next_free;
    bool dec_first;      // the decoder assigns nothing for the stream's first code
};

void lzw_end_group(LzwWriter* w) {
    if (w->group_codes == 0) return;
    if (w->nbits > 0) {
        w->out->push_back(static_cast<unsigned char>(w->bits));
        w->group_bytes++;
    }
    while (w->group_bytes < w->width) {
        w->out->push_back(0);
        w->group_bytes++;
    }
    w->bits = 0;
    w->nbits = 0;
    w->group_codes = 0;
    w->group_bytes = 0;
}

void lzw_put_code(LzwWriter* w, int code) {
    w->bits |= static_cast<uint32_t>(code) << w->nbits;
    w->nbits += w->width;
    while (w->nbits >= 8) {
        w->out->push_back(static_cast<unsigned char>(w->bits));
        w->bits >>= 8;
        w->nbits -= 8;
        w->group_bytes++;
    }
    if (++w->group_codes == 8) lzw_end_group(w);
}

// Writes one code and moves the decoder model as reading it will.
void lzw_write(LzwWriter* w, int code) {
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

// The last group is written only as far as its codes reach.
void lzw_finish(LzwWriter* w) {
    if (w->nbits > 0) w->out->push_back(static_cast<unsigned char>(w->bits));
}

inline uint32_t lzw_hash(uint32_t key) {
    return (key * 0x9E3779B1u) >> (32 - LZW_HASH_BITS);
}

}  // namespace

std::vector<unsigned char> lzw_encode(const std::vector<unsigned char>& data, int width_limit) {
    std::vector<unsigned char> out;
    if (data.empty()) return out;
    out.reserve(data.size() / 2 + 16);

    LzwWriter w;
    w.out = &out;
    w.bits = 0;
    w.nbits = 0;
    w.group_codes = 0;
    w.group_bytes = 0;
    w.width = 9;
    w.width_limit = width_limit;
    w.code_limit = 1 << width_limit;
    w.max_code = 511;
    w.dec_next_free = LZW_FIRST_CODE;
    w.dec_first = true;

    // A slot holds its pair as (prefix << 8 | byte) + 1, so 0 marks it free.
    std::vector<uint32_t> keys(LZW_HASH_SIZE, 0);
    std::vector<uint16_t> codes(LZW_HASH_SIZE);
    int next_code = LZW_FIRST_CODE;
    size_t checkpoint = LZW_CHECK_GAP;
    uint64_t best_ratio = 0;

    uint32_t prefix = data[0];
    for (size_t i = 1; i < data.size(); i++) {
        unsigned char c = data[i];
        uint32_t key = (prefix << 8 | c) + 1;
        uint32_t slot = lzw_hash(key);
        while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) & (LZW_HASH_SIZE - 1);
        if (keys[slot] == key) {
            prefix = codes[slot];
            continue;
        }
        lzw_write(&w, static_cast<int>(prefix));
        prefix = c;
        if (next_code < w.code_limit) {
            keys[slot] = key;
            codes[slot] = static_cast<uint16_t>(next_code++);
        } else if (i >= checkpoint) {
            checkpoint = i + LZW_CHECK_GAP;
            uint64_t ratio = (static_cast<uint64_t>(i) << 8) / (out.size() + 1);
            if (ratio >= best_ratio) {
                best_ratio = ratio;
            } else {
                lzw_write(&w, LZW_CLEAR_CODE);
                memset(keys.data(), 0, keys.size() * sizeof keys[0]);
                next_code = LZW_FIRST_CODE;
                best_ratio = 0;
            }
        }
    }
    lzw_write(&w, static_cast<int>(prefix));
    lzw_finish(&w);
    return out;
}

std::vector<unsigned char> lzw_pack_type8(const std::vector<unsigned char>& data, int width_limit) {
    std::vector<unsigned char> out(1, static_cast<unsigned char>(width_limit));
    std::vector<unsigned char> codes = lzw_encode(rle_encode(data), width_limit);
    out.insert(out.end(), codes.begin(), codes.end());
    return out;
}

std::vector<unsigned char> lzw_pack_type9(const std::vector<unsigned char>& data) {
    return lzw_encode(data, 13);
}
