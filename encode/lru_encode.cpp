// LZW encoder with code reuse for packing type 10.
//
// The encoder keeps exactly the decoder's table state: the same ring of the
// last 500 symbols and mode rule, the same width growth, the same
// prefix/suffix/age arrays and, once all 7935 codes are defined, the same
// slot choice as `find_lru_code`, with the ages the decoder's walk sets (4 on
// the chain of every string emitted, 2 on each new definition). Like the
// decoder it runs one code behind the stream: the code defined from the
// symbol just emitted (the previous symbol's string followed by this
// symbol's first byte) is entered only after that symbol is emitted, so it is
// never used before the decoder has it.
//
// Lookup: `LruDict`, a hash of (prefix symbol, suffix byte) keys, holds every
// code under its current definition. It is updated exactly when the table
// is: when a slot is reused the code leaves the cell of its old key and takes
// that of the new one. Strings are chains of such links, so a greedy longest
// match by following (current, next byte) lookups from a literal always
// yields a code whose string, as the decoder sees it at that moment, is the
// bytes matched; a code whose chain no longer reaches a literal can never be
// reached. `LruBitWriter` packs the symbols.
#include "encode/lru_encode.h"

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "decode/lru_lzw.h"

namespace {

// Bits least significant first, stored four bytes at a time into room for
// the worst case (no symbol takes more than 14 bits, and each after the
// first stands for at least one input byte).
struct LruBitWriter {
    unsigned char* base;
    unsigned char* p;
    uint64_t acc;
    unsigned count;  // bits in acc, below 32 between calls
};

inline void lru_writer_init(LruBitWriter* w, unsigned char* room) {
    w->base = w->p = room;
    w->acc = 0;
    w->count = 0;
}

inline void lru_put_bits(LruBitWriter* w, unsigned value, unsigned n) {
    w->acc |= static_cast<uint64_t>(value) << w->count;
    w->count += n;
    if (w->count >= 32) {
        w->p[0] = static_cast<unsigned char>(w->acc);
        w->p[1] = static_cast<unsigned char>(w->acc >> 8);
        w->p[2] = static_cast<unsigned char>(w->acc >> 16);
        w->p[3] = static_cast<unsigned char>(w->acc >> 24);
        w->p += 4;
        w->acc >>= 32;
        w->count -= 32;
    }
}

inline uint64_t lru_bits_written(const LruBitWriter* w) {
    return static_cast<uint64_t>(w->p - w->base) * 8 + w->count;
}

void lru_writer_finish(LruBitWriter* w) {
    while (w->count > 0) {
        *w->p++ = static_cast<unsigned char>(w->acc);
        w->acc >>= 8;
        w->count = w->count > 8 ? w->count - 8 : 0;
    }
}

inline uint32_t lru_key(int prefix, unsigned char suffix) {
    return (static_cast<uint32_t>(prefix + 256) << 8) | suffix;
}

enum { LRU_HASH_BITS = 15 };
const uint32_t LRU_HASH_MASK = (1u << LRU_HASH_BITS) - 1;

inline uint32_t lru_hash(uint32_t key) { return (key * 2654435761u) >> (32 - LRU_HASH_BITS); }

// Codes by key, open addressing with linear probing: each cell holds the
// key above 16 bits and the code below, 0 for an empty cell (a code is never
// 0). A key stands for one code at a time: a code defined with the key of an
// older one takes its cell, and the older one stays in the table but is no
// longer found. `key` remembers each code's key for its removal.
struct LruDict {
    uint64_t cell[1u << LRU_HASH_BITS];
    uint32_t key[LRU_SLOTS];
};

inline unsigned lru_dict_find(const LruDict* d, uint32_t k) {
    for (uint32_t h = lru_hash(k);; h = (h + 1) & LRU_HASH_MASK) {
        uint64_t e = d->cell[h];
        if (e == 0) return 0;
        if ((e >> 16) == k) return static_cast<unsigned>(e & 0xFFFF);
    }
}

void lru_dict_insert(LruDict* d, unsigned code, uint32_t k) {
    d->key[code] = k;
    uint32_t h = lru_hash(k);
    while (d->cell[h] != 0 && (d->cell[h] >> 16) != k) h = (h + 1) & LRU_HASH_MASK;
    d->cell[h] = (static_cast<uint64_t>(k) << 16) | code;
}

// Takes `code` out if its key still stands for it (backward-shift deletion,
// so that no probe sequence is broken).
void lru_dict_remove(LruDict* d, unsigned code) {
    uint32_t k = d->key[code];
    uint32_t i = lru_hash(k);
    for (;; i = (i + 1) & LRU_HASH_MASK) {
        uint64_t e = d->cell[i];
        if (e == 0) return;
        if ((e >> 16) == k) break;
    }
    if ((d->cell[i] & 0xFFFF) != code) return;
    for (uint32_t j = i;;) {
        j = (j + 1) & LRU_HASH_MASK;
        uint64_t e = d->cell[j];
        if (e == 0) break;
        uint32_t home = lru_hash(static_cast<uint32_t>(e >> 16));
        if (((j - home) & LRU_HASH_MASK) >= ((j - i) & LRU_HASH_MASK)) {
            d->cell[i] = e;
            i = j;
        }
    }
    d->cell[i] = 0;
}

}  // namespace

std::vector<unsigned char> lru_encode(const std::vector<unsigned char>& in, LruEncodeStats* stats) {
    LruEncodeStats st = {0, 0, 0};
    std::unique_ptr<unsigned char[]> room(new unsigned char[2 * in.size() + 32]);
    LruBitWriter w;
    lru_writer_init(&w, room.get());

    if (in.empty()) {
        // The decoder always reads a first literal: 0x90 opens an escape in
        // the run-length stage and emits nothing; the two bytes are then
        // spent and the entry ends.
        lru_put_bits(&w, 0x90 << 1, 9);
        lru_writer_finish(&w);
        if (stats) *stats = st;
        return std::vector<unsigned char>(w.base, w.p);
    }

    std::vector<uint8_t> age(LRU_SLOTS + 8, 0);  // 8 more for find_lru_code_fast
    std::vector<LruDict> dict_store(1);
    LruDict& dict = dict_store[0];
    for (unsigned i = 0; i < (1u << LRU_HASH_BITS); i++) dict.cell[i] = 0;
    unsigned char ring[LRU_RING_SIZE] = {0};
    unsigned ring_pos = 0, string_count = 0;
    unsigned width = 1, width_limit = 2, flag_mode = 1, last_code = 0;
    uint16_t scan_pos = 1;

    // First symbol: a literal in literal-flag form, flag bit 0 (skipped).
    lru_put_bits(&w, static_cast<unsigned>(in[0]) << 1, 9);  // flag bit 0, then the byte
    int prev = -static_cast<int>(in[0]) - 1;
    uint64_t last_start = 0;  // where the last symbol after the first began
    bool any_after_first = false;

    const size_t n = in.size();
    size_t pos = 1;
    while (pos < n) {
        // Greedy longest match over the codes the decoder has now.
        int cur = -static_cast<int>(in[pos]) - 1;
        size_t len = 1;
        while (pos + len < n) {
            unsigned c = lru_dict_find(&dict, lru_key(cur, in[pos + len]));
            if (c == 0) break;
            // Each code matched is the prefix of the next, so the codes met
            // here are the chain of the string emitted: the decoder's walk
            // gives each of them age 4 before the slot of this symbol is
            // chosen, and so does this.
            age[c] = 4;
            cur = static_cast<int>(c);
            len++;
        }

        last_start = lru_bits_written(&w);
        any_after_first = true;
        st.symbols++;
        if (flag_mode) {
            if (cur > 0) {
                lru_put_bits(&w, 1u | static_cast<unsigned>(cur) << 1, width + 1);
            } else {
                lru_put_bits(&w, (static_cast<unsigned>(~cur) & 0xFF) << 1, 9);
            }
        } else {
            lru_put_bits(&w, static_cast<unsigned>(cur + 256), width);
        }

        // The decoder's state update for this symbol.
        string_count -= ring[ring_pos];
        unsigned is_code = cur > 0;
        ring[ring_pos] = static_cast<unsigned char>(is_code);
        string_count += is_code;
        if (++ring_pos == LRU_RING_SIZE) ring_pos = 0;

        unsigned char first = in[pos];

        unsigned want_flag = string_count < LRU_PLAIN_THRESHOLD;
        if (want_flag != flag_mode) {
            flag_mode = want_flag;
            width_limit = (1u << width) - (flag_mode ? 0u : 256u);
            st.mode_switches++;
        }

        unsigned slot;
        if (last_code == LRU_MAX_CODE) {
            slot = find_lru_code_fast(&scan_pos, age.data());
            st.reuses++;
            lru_dict_remove(&dict, slot);
        } else {
            slot = ++last_code;
            if (last_code >= width_limit) {
                width++;
                width_limit = (1u << width) - (flag_mode ? 0u : 256u);
            }
        }
        age[slot] = 2;
        lru_dict_insert(&dict, slot, lru_key(prev, first));
        prev = cur;
        pos += len;
    }

    // End code.
    if (flag_mode) {
        lru_put_bits(&w, 1, width + 1);
    } else {
        lru_put_bits(&w, 256, width);
    }
    lru_writer_finish(&w);
    std::vector<unsigned char> out(w.base, w.p);

    // The decoder stops reading once all bytes are fetched, so the last
    // symbol after the first must begin before the last byte is fetched.
    if (any_after_first && last_start > 8 * (static_cast<uint64_t>(out.size()) - 1)) out.push_back(0);
    if (stats) *stats = st;
    return out;
}
