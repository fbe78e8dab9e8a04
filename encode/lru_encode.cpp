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
// reached.
//
// The match in hand is the only state carried from one block to the next:
// each byte either extends it or, on a miss, ends it (the symbol is emitted
// and the tables move on) and begins the next, so the stream does not
// depend on how the input is split. Bits are stored four bytes at a time
// into the output block, which is handed on whenever it is full.
#include "encode/lru_encode.h"

#include <string.h>

namespace {

inline void lru_put_bits(LruEncoder* e, unsigned value, unsigned n) {
    e->acc |= static_cast<uint64_t>(value) << e->count;
    e->count += n;
    if (e->count >= 32) {
        unsigned char* p = e->out.bytes + e->out.n;
        p[0] = static_cast<unsigned char>(e->acc);
        p[1] = static_cast<unsigned char>(e->acc >> 8);
        p[2] = static_cast<unsigned char>(e->acc >> 16);
        p[3] = static_cast<unsigned char>(e->acc >> 24);
        e->out.n += 4;
        if (e->out.n >= PACK_BUFFER_SIZE) pack_buffer_flush(&e->out);
        e->acc >>= 32;
        e->count -= 32;
    }
}

inline uint64_t lru_bits_written(const LruEncoder* e) {
    return pack_buffer_total(&e->out) * 8 + e->count;
}

void lru_finish_bits(LruEncoder* e) {
    while (e->count > 0) {
        pack_buffer_byte(&e->out, static_cast<unsigned char>(e->acc));
        e->acc >>= 8;
        e->count = e->count > 8 ? e->count - 8 : 0;
    }
}

inline uint32_t lru_key(int prefix, unsigned char suffix) {
    return (static_cast<uint32_t>(prefix + 256) << 8) | suffix;
}

const uint32_t LRU_HASH_MASK = (1u << LRU_HASH_BITS) - 1;

inline uint32_t lru_hash(uint32_t key) { return (key * 2654435761u) >> (32 - LRU_HASH_BITS); }

// A key stands for one code at a time: a code defined with the key of an
// older one takes its cell, and the older one stays in the table but is no
// longer found.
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

// Emits the symbol in hand (`e->cur`, begun with `e->first`) and moves the
// tables as the decoder will on reading it.
void lru_emit(LruEncoder* e) {
    int cur = e->cur;
    e->last_start = lru_bits_written(e);
    e->stats.symbols++;
    if (e->flag_mode) {
        if (cur > 0) {
            lru_put_bits(e, 1u | static_cast<unsigned>(cur) << 1, e->width + 1);
        } else {
            lru_put_bits(e, (static_cast<unsigned>(~cur) & 0xFF) << 1, 9);
        }
    } else {
        lru_put_bits(e, static_cast<unsigned>(cur + 256), e->width);
    }

    e->string_count -= e->ring[e->ring_pos];
    unsigned is_code = cur > 0;
    e->ring[e->ring_pos] = static_cast<unsigned char>(is_code);
    e->string_count += is_code;
    if (++e->ring_pos == LRU_RING_SIZE) e->ring_pos = 0;

    unsigned want_flag = e->string_count < LRU_PLAIN_THRESHOLD;
    if (want_flag != e->flag_mode) {
        e->flag_mode = want_flag;
        e->width_limit = (1u << e->width) - (e->flag_mode ? 0u : 256u);
        e->stats.mode_switches++;
    }

    unsigned slot;
    if (e->last_code == LRU_MAX_CODE) {
        slot = find_lru_code_fast(&e->scan_pos, e->age);
        e->stats.reuses++;
        lru_dict_remove(&e->dict, slot);
    } else {
        slot = ++e->last_code;
        if (e->last_code >= e->width_limit) {
            e->width++;
            e->width_limit = (1u << e->width) - (e->flag_mode ? 0u : 256u);
        }
    }
    e->age[slot] = 2;
    lru_dict_insert(&e->dict, slot, lru_key(e->prev, e->first));
    e->prev = cur;
}

}  // namespace

void lru_begin(LruEncoder* e, PackWriter* w) {
    pack_buffer_begin(&e->out, w);
    e->acc = 0;
    e->count = 0;
    memset(e->dict.cell, 0, sizeof e->dict.cell);
    memset(e->age, 0, sizeof e->age);
    memset(e->ring, 0, sizeof e->ring);
    e->ring_pos = e->string_count = 0;
    e->width = 1;
    e->width_limit = 2;
    e->flag_mode = 1;
    e->last_code = 0;
    e->scan_pos = 1;
    e->cur = e->prev = 0;
    e->first = 0;
    e->started = e->matching = false;
    e->last_start = 0;
    e->stats = LruEncodeStats{0, 0, 0};
}

void lru_feed(LruEncoder* e, const unsigned char* p, size_t n) {
    size_t i = 0;
    if (!e->started && n > 0) {
        // First symbol: a literal in literal-flag form, flag bit 0 (skipped).
        lru_put_bits(e, static_cast<unsigned>(p[0]) << 1, 9);
        e->prev = -static_cast<int>(p[0]) - 1;
        e->started = true;
        i = 1;
    }
    if (i < n && !e->matching) {
        e->cur = -static_cast<int>(p[i]) - 1;
        e->first = p[i];
        e->matching = true;
        i++;
    }
    int cur = e->cur;
    const LruDict* dict = &e->dict;
    uint8_t* age = e->age;
    for (; i < n; i++) {
        // Greedy longest match over the codes the decoder has now. Each code
        // matched is the prefix of the next, so the codes met here are the
        // chain of the string emitted: the decoder's walk gives each of them
        // age 4 before the slot of this symbol is chosen, and so does this.
        unsigned c = lru_dict_find(dict, lru_key(cur, p[i]));
        if (c != 0) {
            age[c] = 4;
            cur = static_cast<int>(c);
            continue;
        }
        e->cur = cur;
        lru_emit(e);
        cur = -static_cast<int>(p[i]) - 1;
        e->first = p[i];
    }
    e->cur = cur;
}

void lru_end(LruEncoder* e) {
    if (!e->started) {
        // The decoder always reads a first literal: 0x90 opens an escape in
        // the run-length stage and emits nothing; the two bytes are then
        // spent and the entry ends.
        lru_put_bits(e, 0x90 << 1, 9);
        lru_finish_bits(e);
        pack_buffer_flush(&e->out);
        return;
    }
    bool any_after_first = e->matching;
    if (e->matching) lru_emit(e);
    // End code.
    if (e->flag_mode) {
        lru_put_bits(e, 1, e->width + 1);
    } else {
        lru_put_bits(e, 256, e->width);
    }
    lru_finish_bits(e);
    // The decoder stops reading once all bytes are fetched, so the last
    // symbol after the first must begin before the last byte is fetched.
    if (any_after_first && e->last_start > 8 * (pack_buffer_total(&e->out) - 1))
        pack_buffer_byte(&e->out, 0);
    pack_buffer_flush(&e->out);
}

std::vector<unsigned char> lru_encode(const std::vector<unsigned char>& in, LruEncodeStats* stats) {
    std::vector<unsigned char> out;
    PackWriter w = pack_writer_for(&out);
    std::vector<LruEncoder> e(1);
    lru_begin(&e[0], &w);
    lru_feed(&e[0], in.data(), in.size());
    lru_end(&e[0]);
    if (stats) *stats = e[0].stats;
    return out;
}
