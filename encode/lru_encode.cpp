// LZW encoder with code reuse for packing type 10.
//
// The encoder keeps exactly the decoder's table state, by the rules of
// decode/lru_format.h, which both sides use: the same ring of the last 500
// symbols and mode rule, the same width growth, the same ages and, once all
// 7935 codes are defined, the same slot choice as `find_lru_code`, with the
// ages the decoder's walk sets (LRU_AGE_USED on the chain of every string
// emitted, LRU_AGE_DEFINED on each new definition). Like the
// decoder it runs one code behind the stream: the code defined from the
// symbol just emitted (the previous symbol's string followed by this
// symbol's first byte) is entered only after that symbol is emitted, so it is
// never used before the decoder has it.
//
// Lookup: `LruDict`, a hash of (prefix symbol, suffix byte) keys, holds the
// codes under their current definitions (of two codes with one key, the
// older). It is updated exactly when the table is: when a slot is reused
// the code leaves the cell of its old key and takes that of the new one.
// Strings are chains of such links, so a longest match by following
// (current, next byte) lookups from a literal always yields a code whose
// string, as the decoder sees it at that moment, is the bytes matched; a
// code whose chain no longer reaches a literal can never be reached.
//
// Two parses. The greedy one takes the longest match each time; the match
// in hand is the only state carried from one block to the next: each byte
// either extends it or, on a miss, ends it (the symbol is emitted and the
// tables move on) and begins the next. The look-ahead parse (`ahead`) holds
// input back in a window, long enough for two strings, and may stop a
// symbol short of its longest match (`lru_ahead_run`). Either way the
// stream does not depend on how the input is split. Bits are stored eight
// bytes at a time into the output block (the whole bytes among them count),
// which is handed on whenever it is full.
#include "encode/lru_encode.h"

#include <string.h>

#include "encode/lanes.h"

namespace {

void lru_block_load(const LruEncoder* e, LruBlockState* s) {
    *s = e->carried;
    s->p = const_cast<unsigned char*>(e->out.bytes) + e->out.n;
}

void lru_block_store(LruEncoder* e, const LruBlockState* s) {
    e->carried = *s;
    e->out.n = static_cast<size_t>(s->p - e->out.bytes);
}

// Hands the full block to the writer; returns where the next byte goes.
__attribute__((noinline)) unsigned char* lru_flush(LruEncoder* e, unsigned char* p) {
    e->out.n = static_cast<size_t>(p - e->out.bytes);
    pack_buffer_flush(&e->out);
    return e->out.bytes;
}

// Bits least significant first. Eight bytes of `acc` are stored each time
// (the block has room behind its end), and the whole bytes among them
// passed, so that no branch hangs on how many bits are pending.
__attribute__((always_inline)) inline void lru_put_bits(LruEncoder* e, LruBlockState* s, unsigned value, unsigned n) {
    uint64_t acc = s->acc | static_cast<uint64_t>(value) << s->count;
    unsigned count = s->count + n;
    memcpy(s->p, &acc, 8);
    s->p += count >> 3;
    s->acc = acc >> (count & ~7u);
    s->count = count & 7;
    if (s->p >= e->out.bytes + PACK_BUFFER_SIZE) s->p = lru_flush(e, s->p);
}

inline uint64_t lru_bits_written(const LruEncoder* e, const LruBlockState* s) {
    return (e->out.flushed + static_cast<uint64_t>(s->p - e->out.bytes)) * 8 + s->count;
}

void lru_finish_bits(LruEncoder* e) {
    LruBlockState* s = &e->carried;
    while (s->count > 0) {
        pack_buffer_byte(&e->out, static_cast<unsigned char>(s->acc));
        s->acc >>= 8;
        s->count = s->count > 8 ? s->count - 8 : 0;
    }
}

// The table's key of a symbol and a byte: a literal's complement -(b+1)
// becomes 255 - b, below 256, and a code c becomes c + 256.
inline uint32_t lru_key(int prefix, unsigned char suffix) {
    return (static_cast<uint32_t>(prefix + 256) << 8) | suffix;
}

// A key stands for one code at a time: a code defined with the key of one
// already found under it is not entered, and stays in the table unfound;
// the older one, on which longer strings may be built, keeps the key.
void lru_dict_insert(LruDict* d, unsigned code, uint32_t k) {
    d->key[code] = k;
    ct_enter(&d->table, k, code);
}

// Takes `code` out if its key still stands for it.
void lru_dict_remove(LruDict* d, unsigned code) { ct_remove(&d->table, d->key[code], code); }

// Emits the symbol in hand (`s->cur`, begun with `s->first`) and moves the
// tables as the decoder will on reading it; returns the slot it defined.
__attribute__((always_inline)) inline unsigned lru_emit(LruEncoder* e, LruBlockState* s) {
    int cur = s->cur;
    // The slot to be taken is found first, so that its key's cell is on
    // its way into the cache while the symbol is written.
    bool reuse = s->codes.last_code == LRU_MAX_CODE;
    unsigned slot = 0;
    if (reuse) {
        slot = find_lru_code_fast(&s->scan_pos, e->age);
        ct_prefetch(&e->dict.table, e->dict.key[slot]);
    }
    s->last_start = lru_bits_written(e, s);
    s->stats.symbols++;
    // The value `lru_symbol` reads back: in literal-flag mode a flag 1 and
    // the code, or a flag 0 and the literal's byte (chosen without a
    // branch, as codes and literals come in no order); in plain mode the
    // symbol plus 256.
    if (s->codes.flag_mode) {
        bool is_code = cur > 0;
        unsigned code = 1u | static_cast<unsigned>(cur) << 1, literal = (static_cast<unsigned>(~cur) & 0xFF) << 1;
        lru_put_bits(e, s, is_code ? code : literal, is_code ? s->codes.width + 1 : 9);
    } else {
        lru_put_bits(e, s, static_cast<unsigned>(cur + 256), s->codes.width);
    }

    lru_ring_add(&e->ring, cur);
    if (lru_mode_rule(&s->codes, e->ring.string_count)) s->stats.mode_switches++;
    if (reuse) {
        s->stats.reuses++;
        lru_dict_remove(&e->dict, slot);
    } else {
        slot = lru_grow(&s->codes);
    }
    e->age[slot] = LRU_AGE_DEFINED;
    lru_dict_insert(&e->dict, slot, lru_key(s->prev, s->first));
    s->prev = cur;
    return slot;
}

// The table's lookups for the look-ahead's lanes (encode/lanes.h).
int lru_literal(unsigned char c) { return -static_cast<int>(c) - 1; }

unsigned lru_pair(const LruDict* d, int sym, unsigned char c) { return d->table.pair[lru_key(sym, c)]; }

unsigned lru_next(const LruDict* d, int code, unsigned char c) {
    return ct_code_of(&d->table, static_cast<uint32_t>(code + 256), c);
}

static_assert(static_cast<int>(LRU_AHEAD_LANES) == LANES, "the look-ahead follows a lane per candidate");

inline size_t lru_walk(const LruDict* d, const unsigned char* p, size_t n, int16_t* path, size_t len) {
    return lanes_walk<LruDict, int16_t, lru_pair, lru_next>(d, p, n, path, len);
}

inline size_t lru_match(const LruDict* d, const unsigned char* p, size_t n, int16_t* path) {
    return lanes_match_one<LruDict, int16_t, lru_literal, lru_pair, lru_next>(d, p, n, path);
}

// The look-ahead parse over the input held in the window: places one symbol
// at a time while LRU_AHEAD_NEED bytes follow it, or up to the end when
// `final`. The match at the next symbol is kept from one step to the next.
void lru_ahead_run(LruEncoder* e, LruBlockState* s, bool final) {
    const unsigned char* w = e->window;
    const LruDict* dict = &e->dict;
    size_t i = e->win_start, end = e->win_end;
    // The paths in the order of path_order, as pointers while the run goes.
    int16_t* order[LRU_AHEAD_LANES + 1];
    for (int k = 0; k <= LRU_AHEAD_LANES; k++) order[k] = e->paths[e->path_order[k]];
    while (i < end && (final || end - i >= LRU_AHEAD_NEED)) {
        int16_t* path = order[0];
        size_t n = e->path_len;
        if (n == 0) n = lru_match(dict, w + i, end - i, path);
        if (n == 1) {
            // A literal has nothing to choose: the next match is found
            // after it, as the greedy parse finds it.
            s->cur = path[0];
            s->first = w[i];
            lru_emit(e, s);
            e->matching = true;
            i++;
            e->path_len = 0;
            continue;
        }
        // The symbol may stop 1 to LRU_AHEAD_BACK bytes short of the
        // longest match (n bytes) when the string after it then reaches
        // further. Stopping short costs a code: the decoder defines this
        // symbol's string and the next byte, which the table already holds,
        // where the longest match would have defined a new, longer string.
        // So a shorter symbol must let the next string reach more than 3n/8
        // bytes further than the longest one does; of those, the one that
        // reaches furthest wins, the longest on a tie. The candidates are
        // only looked up; the one chosen is then emitted as the greedy parse
        // emits, so the model of the decoder moves by that symbol alone.
        // Lane k starts the next string k bytes before the end of the
        // longest match; lane 0 is the longest match itself.
        int lanes = n - 1 < LRU_AHEAD_BACK ? static_cast<int>(n) : LRU_AHEAD_LANES;
        size_t next_len;
        int chosen = lanes_choose<LruDict, int16_t, lru_literal, lru_pair, lru_next>(dict, w + i, w + end, n, lanes,
                                                                                    3 * n, order + 1, &next_len);
        size_t take = n - static_cast<size_t>(chosen);
        for (size_t k = 1; k < take; k++) e->age[path[k]] = LRU_AGE_USED;
        s->cur = path[take - 1];
        s->first = w[i];
        uint32_t defined = lru_key(s->prev, s->first);
        unsigned slot = lru_emit(e, s);
        e->matching = true;
        i += take;
        // The match kept for the next symbol, brought up to date: emitting
        // took `slot` out of the table under its old key (the match ends
        // before it) and entered it under the key just defined (the match
        // may go on from its end).
        // The chosen lane's path becomes the next symbol's.
        int16_t* kept = order[1 + chosen];
        order[1 + chosen] = order[0];
        order[0] = kept;
        size_t cut = lru_path_find(kept, next_len, static_cast<int16_t>(slot));
        bool resume = cut < next_len;
        next_len = cut;
        if (next_len > 0 && i + next_len < end && lru_key(kept[next_len - 1], w[i + next_len]) == defined)
            resume = true;
        if (resume) next_len = lru_walk(dict, w + i, end - i, kept, next_len);
        e->path_len = next_len;
    }
    e->win_start = i;
    for (int k = 0; k <= LRU_AHEAD_LANES; k++)
        e->path_order[k] = static_cast<uint8_t>((order[k] - e->paths[0]) / (LRU_MAX_CODE + 1));
}

void lru_feed_ahead(LruEncoder* e, const unsigned char* p, size_t n) {
    LruBlockState s;
    lru_block_load(e, &s);
    if (!e->started) {
        lru_put_bits(e, &s, static_cast<unsigned>(p[0]) << 1, 9);
        s.prev = -static_cast<int>(p[0]) - 1;
        e->started = true;
        p++;
        n--;
    }
    while (n > 0) {
        if (e->win_end == LRU_WINDOW_SIZE) {
            memmove(e->window, e->window + e->win_start, e->win_end - e->win_start);
            e->win_end -= e->win_start;
            e->win_start = 0;
        }
        size_t k = LRU_WINDOW_SIZE - e->win_end;
        if (k > n) k = n;
        memcpy(e->window + e->win_end, p, k);
        e->win_end += k;
        p += k;
        n -= k;
        lru_ahead_run(e, &s, false);
    }
    lru_block_store(e, &s);
}

}  // namespace

void lru_begin(LruEncoder* e, PackWriter* w, bool ahead) {
    pack_buffer_begin(&e->out, w);
    LruBlockState* s = &e->carried;
    s->acc = 0;
    s->count = 0;
    s->p = nullptr;
    lru_codes_begin(&s->codes);
    s->scan_pos = 1;
    s->cur = s->prev = 0;
    s->first = 0;
    s->last_start = 0;
    s->stats = LruEncodeStats{0, 0, 0};
    ct_clear(&e->dict.table);
    memset(e->age, 0, sizeof e->age);
    lru_ring_begin(&e->ring);
    e->started = e->matching = false;
    e->ahead = ahead;
    e->win_start = e->win_end = 0;
    for (int k = 0; k <= LRU_AHEAD_LANES; k++) e->path_order[k] = static_cast<uint8_t>(k);
    e->path_len = 0;
}

void lru_feed(LruEncoder* e, const unsigned char* p, size_t n) {
    if (n == 0) return;
    if (e->ahead) {
        lru_feed_ahead(e, p, n);
        return;
    }
    LruBlockState s;
    lru_block_load(e, &s);
    size_t i = 0;
    if (!e->started) {
        // First symbol: a literal in literal-flag form, flag bit 0 (skipped).
        lru_put_bits(e, &s, static_cast<unsigned>(p[0]) << 1, 9);
        s.prev = -static_cast<int>(p[0]) - 1;
        e->started = true;
        i = 1;
    }
    if (i < n && !e->matching) {
        s.cur = -static_cast<int>(p[i]) - 1;
        s.first = p[i];
        e->matching = true;
        i++;
    }
    const LruDict* dict = &e->dict;
    uint8_t* age = e->age;
    for (; i < n; i++) {
        // Greedy longest match over the codes the decoder has now. Each code
        // matched is the prefix of the next, so the codes met here are the
        // chain of the string emitted: the decoder's walk gives each of them
        // age 4 before the slot of this symbol is chosen, and so does this.
        // A code's lookup waits on it by a multiplication and an addition.
        unsigned c = s.cur < 0 ? lru_pair(dict, s.cur, p[i]) : lru_next(dict, s.cur, p[i]);
        if (c != 0) {
            age[c] = LRU_AGE_USED;
            s.cur = static_cast<int>(c);
            continue;
        }
        lru_emit(e, &s);
        s.cur = -static_cast<int>(p[i]) - 1;
        s.first = p[i];
    }
    lru_block_store(e, &s);
}

void lru_end(LruEncoder* e) {
    LruBlockState s;
    lru_block_load(e, &s);
    if (!e->started) {
        // The decoder always reads a first literal: 0x90 opens an escape in
        // the run-length stage and emits nothing; the two bytes are then
        // spent and the entry ends.
        lru_put_bits(e, &s, 0x90 << 1, 9);
    } else {
        if (e->ahead) lru_ahead_run(e, &s, true);
        else if (e->matching) lru_emit(e, &s);
        // End code.
        if (s.codes.flag_mode) {
            lru_put_bits(e, &s, 1, s.codes.width + 1);
        } else {
            lru_put_bits(e, &s, 256, s.codes.width);
        }
    }
    lru_block_store(e, &s);
    lru_finish_bits(e);
    // The decoder stops reading once all bytes are fetched, so the last
    // symbol after the first must begin before the last byte is fetched.
    if (e->matching && e->carried.last_start > 8 * (pack_buffer_total(&e->out) - 1)) pack_buffer_byte(&e->out, 0);
    pack_buffer_flush(&e->out);
}

std::vector<unsigned char> lru_encode(const std::vector<unsigned char>& in, LruEncodeStats* stats,
                                      bool ahead) {
    std::vector<unsigned char> out;
    PackWriter w = pack_writer_for(&out);
    std::vector<LruEncoder> e(1);
    lru_begin(&e[0], &w, ahead);
    lru_feed(&e[0], in.data(), in.size());
    lru_end(&e[0]);
    if (stats) *stats = e[0].carried.stats;
    return out;
}
