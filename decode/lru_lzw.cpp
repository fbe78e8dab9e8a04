// Packing type 10: LZW decoder with code reuse.
//
// `lru_lzw_decode` reads one symbol at a time in the current mode, keeps the
// ring of the last 500 symbols that picks the mode (`lru_count_symbol`),
// expands the symbol's string while setting the age of every code on its
// chain to 4, sends the string on through the run-length stage into the
// output window, and defines the next code from the previous symbol and this
// string's first byte (`lru_define`), in the slot that `find_lru_code_fast`
// picks once the table is full.
//
// The byte path (`lru_run_bytes`, the only one under DOS) takes the bits
// through `lru_read_bits`, which reads straight from `in_file`'s buffer
// while two bytes are there and the end has not been met and otherwise a
// byte at a time through `lru_fetch` (`lru_read_bits_slow`), and walks each
// chain onto `stack`, last byte first, one dependent load per byte.
//
// The wide path (`lru_run_wide`) keeps its bits in a 64-bit word refilled
// eight bytes at a time (`LruBits`), takes a symbol's bits at once, and
// writes every string into the history (decode/history.h), which sends them
// on in blocks, copying each from where the symbol's string was last
// written. Beside each byte of a string the history keeps the slot of the
// code whose string ends there, so the chain's slots are known without the
// walk: their ages are set by independent stores while the bytes are
// copied. A slot may have been redefined since, which changes every string
// whose chain runs through it; `lru_still_there` tells when that cannot
// have happened, from how far the scan has gone since the chain was aged
// (`visits`). The symbol's own slot needs no look: its record is reset
// whenever it is defined. A new code's record is the previous string's: its
// position, which the new code's first byte follows in the history, and the
// scan's count when that chain was aged. Otherwise the chain is walked as
// on the byte path, its slots collected beside its bytes; a code of a
// literal and a byte comes straight from its link. Once the table is full a
// loop of its own runs, with the scan's common case in place (`lru_scan`).
//
// Damaged streams:
// - A walk that meets a link outside the codes defined so far (a prefix above
//   `last_code`, such as a code 7936 to 8191 read at width 13 in
//   literal-flag mode, or an undefined code that became a prefix before its
//   slot was defined), or that has followed 7935 links without reaching a
//   literal (a cycle made by slot reuse), is abandoned: the symbol is then
//   treated exactly like an undefined code. The single byte 0xFF is emitted
//   (the suffixes collected are dropped), the next code is defined with the
//   suffix 0xFF, and the symbol is kept as the previous one. Ages set to 4
//   along the part of the chain walked stay set. So no slot outside 1 to
//   `last_code` is ever read or written and the result never depends on
//   what the automatic storage held before. Such a string is never copied:
//   the next use of the symbol, and of the code defined from it, is walked.
// - Once a fetch has met the end of the file, the symbol in hand is finished
//   as any other (its missing bits read as ones) and then the entry ends, as
//   if its compressed bytes were spent.
// - `input_remaining` is 64-bit, so it counts any 32-bit size down, and on
//   past 0 where a symbol runs beyond the entry, without wrapping.
#include "decode/lru_lzw.h"

#include "bufio/bufio.h"
#include "console/progress.h"
#include "decode/history.h"
#include "decode/rle.h"
#include "decode/sink.h"

int16_t lru_bit_buffer;
uint8_t lru_bits_left;

static const uint8_t lru_masks[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

namespace {

// The bit reader's state, kept in locals of the decoder call so that it
// lives in registers; written back to the globals when the call ends.
struct LruReader {
    int lru_bit_buffer;  // sign kept: -1 after a fetch at the end of the file
    int lru_bits_left;
    int at_end;          // a fetch has returned -1
};

#if DECODE_WIDE
// What the wide path keeps per slot, in one record so that a symbol reaches
// a single line of it.
struct LruSlot {
    uint32_t link;     // as LruTables::link on the byte path
    uint32_t at;       // where the slot's string was last written, or 0
    uint32_t visits;   // the scan's visits (lru_visits) when that string's chain was aged 4
    uint32_t unused;   // (sixteen bytes a record)
};

// What the code that the next symbol defines gets: the current symbol as
// its prefix, and its slot record.
struct LruNext {
    uint32_t prefix;
    uint32_t at, visits;
    unsigned length;
};
#endif

#if DECODE_WIDE
enum {
    LRU_LOG_SIZE = 1024,  // symbols held for the mode: 500 back and the 375 to come at most
};
#endif

// The table arrays of one call. A link holds the prefix and the suffix of a
// code packed into one word, so that a step of the walk is one load: the
// prefix symbol in the low 16 bits, the suffix byte above them.
struct LruTables {
#if DECODE_WIDE
    LruSlot slot[LRU_SLOTS];
    // The lengths again, in a table small enough to stay near: the next
    // symbol's place in the history waits for this one's length.
    uint16_t length[LRU_SLOTS];
    uint16_t slot_stack[LRU_SLOTS];  // the slots of a walk, beside `stack`
    int16_t log[LRU_LOG_SIZE];       // the symbols, for the mode (see LruModeLog)
    alignas(16) uint16_t aged[LRU_SLOTS];  // the ages as counts of the scan's visits (see LruScan)
#else
    uint32_t link[LRU_SLOTS];
    uint8_t ring[LRU_RING_SIZE];  // the last 500 symbols: 1 for a code
    uint8_t age[LRU_SLOTS + 8];   // 8 more, cleared, for find_lru_code_fast
#endif
    uint8_t stack[LRU_SLOTS];    // a walk's suffixes, last byte first
};

// The mode, the width and the table's fill, which change per symbol.
struct LruState {
    unsigned width, width_limit, flag_mode, last_code;
    uint16_t scan_pos;
    unsigned ring_pos, string_count;  // in the ring of the last 500 symbols
    // Slots the scan has passed, modulo 2^32; a full turn counts four turns.
    uint32_t visits;
};

}  // namespace

static inline void lru_fetch(LruReader* r) {
    int b = bf_getc(&in_file);
    input_remaining--;
    if (b < 0) r->at_end = 1;
    r->lru_bit_buffer = b;  // -1 reads as sixteen one bits
    r->lru_bits_left = 8;
}

static unsigned lru_read_bits_slow(LruReader* r, int n) {
    if (r->lru_bits_left == 0) lru_fetch(r);
    unsigned result = 0;
    int shift = 0;
    while (n > r->lru_bits_left) {
        // Unmasked: past the end of the file the ones of -1 fill every bit
        // above as well, up to the 16 bits of the result.
        result |= static_cast<unsigned>(r->lru_bit_buffer) << shift;
        shift += r->lru_bits_left;
        n -= r->lru_bits_left;
        lru_fetch(r);
    }
    result |= static_cast<unsigned>(r->lru_bit_buffer & lru_masks[n]) << shift;
    r->lru_bit_buffer >>= n;  // arithmetic: a -1 stays -1
    r->lru_bits_left -= n;
    return result & 0xFFFF;
}

// Without branches on the data when the buffer holds no ones of the end and
// `in_file` has two bytes buffered: both are looked at, and the read takes
// as many of them (none, one or two) as `lru_fetch` would have fetched.
static inline unsigned lru_read_bits(LruReader* r, int n) {
    BufferedFile* f = &in_file;
    if (r->lru_bit_buffer < 0 || f->rcount < 2) return lru_read_bits_slow(r, n);
    FarPtr q = f->end - f->rcount;
    unsigned left = static_cast<unsigned>(r->lru_bits_left);
    unsigned have = static_cast<unsigned>(r->lru_bit_buffer) & ((1u << left) - 1);
    unsigned bits = have | (far_get(q) | static_cast<unsigned>(far_get(q + 1)) << 8) << left;
    unsigned want = static_cast<unsigned>(n);
    unsigned taken = (want > left) + (want > left + 8);
    f->rcount = static_cast<uint16_t>(f->rcount - taken);
    input_remaining -= taken;
    left += 8 * taken - want;
    r->lru_bits_left = static_cast<int>(left);
    r->lru_bit_buffer = static_cast<int>((bits >> want) & ((1u << left) - 1));
    return bits & ((1u << want) - 1);
}

uint16_t read_bits(uint8_t n) {
    LruReader r = {lru_bit_buffer, lru_bits_left, 0};
    unsigned v = lru_read_bits(&r, n);
    lru_bit_buffer = static_cast<int16_t>(r.lru_bit_buffer);
    lru_bits_left = static_cast<uint8_t>(r.lru_bits_left);
    return static_cast<uint16_t>(v);
}

// The symbol from a value read in the current mode: in literal-flag mode a
// code as it is and a literal as its complement, in plain mode the value
// less 256.
static inline int lru_symbol(unsigned flag_mode, unsigned is_code_flag, unsigned v) {
    if (flag_mode) return static_cast<int16_t>((is_code_flag ? v : ~v) & 0xFFFF);
    return static_cast<int16_t>((v - 256u) & 0xFFFF);
}

// Literal-flag mode while fewer than 375 of the last 500 symbols were codes.
static inline void lru_mode_rule(LruState* s) {
    unsigned want_flag = s->string_count < LRU_PLAIN_THRESHOLD;
    if (want_flag != s->flag_mode) {
        s->flag_mode = want_flag;
        s->width_limit = (1u << s->width) - (s->flag_mode ? 0u : 256u);
    }
}

// The slot of the next code while the table fills, the width growing with
// the codes.
static inline unsigned lru_grow(LruState* s) {
    unsigned slot = ++s->last_code;
    if (s->last_code >= s->width_limit) {
        s->width++;
        s->width_limit = (1u << s->width) - (s->flag_mode ? 0u : 256u);
    }
    return slot;
}

#if DECODE_WIDE

// The scan without stores. The scan visits the slots in order, turn after
// turn, lowering each age it passes, and takes the first slot whose age it
// finds at 1: a slot given age a is taken on its a-th visit after, unless
// it is aged again first. The scan visits every slot once per 7935 visits,
// so if the scan had made V visits when the slot was given age a, it takes
// the slot on the visit whose count V' (this visit included) is the first
// past V + (a - 1) * 7935. The wide path keeps, instead of the age,
// A = V - (4 - a) * 7935 (`aged`), and the slot is taken on the visit at
// which V' - A first passes 3 * 7935. No slot is visited a fifth time
// after it was aged 4 without being taken, so V' - A never passes 4 * 7935
// and 16 bits of A are enough. Setting the ages of a chain to 4 stores the
// same count for each code. A turn that passes every slot without taking
// one (a full turn) lowers every age, as the count does, and ends on the
// first slot of the lowest age.
//
// Within a turn, the count at which a slot after `pos` is visited is
// `base` + the slot. The slots to be taken in this turn are found 64 at a
// time, from one look at a group of slots (`hits`), and kept while the scan
// takes them one by one: within a turn no slot becomes one to be taken (an
// age given now is passed in this turn at the earliest on its first visit),
// so a slot of `hits` either still is one or has been aged since, which
// one look at its count tells.
struct LruScan {
    unsigned pos;          // the slot last taken (LruState::scan_pos)
    uint32_t base;         // the count of visits less `pos`
    unsigned group;        // the first slot of the group of 64 that `hits` covers
    uint64_t hits;         // its slots after `pos` to be taken, when it was looked at
    uint32_t visits_base;  // as `base`, counting a full turn as four (lru_visits)
};

enum { LRU_TAKEN = 3 * LRU_MAX_CODE };  // V' - A past this: the visit that takes the slot

// Slots the scan has passed, modulo 2^32, a full turn counting four turns,
// as lru_still_there needs them.
static inline uint32_t lru_visits(const LruScan* sc) {
    return sc->visits_base + sc->pos;
}

// A for a slot given age 4 now, and for age 2.
static inline uint16_t lru_aged_4(const LruScan* sc) {
    return static_cast<uint16_t>(sc->base + sc->pos);
}
static inline uint16_t lru_aged_2(const LruScan* sc) {
    return static_cast<uint16_t>(sc->base + sc->pos - 2 * LRU_MAX_CODE);
}

// V' - A for the visit at the count `count`.
static inline unsigned lru_since(const uint16_t* aged, unsigned slot, uint32_t count) {
    return static_cast<uint16_t>(count - aged[slot]);
}

// Which of the 64 slots from `group` this turn's visits take, for slots
// after `pos`.
static inline uint64_t lru_group_hits(const uint16_t* aged, unsigned group, uint32_t base) {
    uint64_t hits = 0;
#if defined(__SSE2__)
    // Eight slots a vector: their counts of visit, less their A, past LRU_TAKEN.
    const __m128i taken = _mm_set1_epi16(static_cast<short>(LRU_TAKEN));
    __m128i count = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(base + group)),
                                  _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    for (unsigned k = 0; k < 64; k += 16) {
        __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aged + group + k));
        __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aged + group + k + 8));
        __m128i h0 = _mm_cmpgt_epi16(_mm_sub_epi16(count, a0), taken);
        count = _mm_add_epi16(count, _mm_set1_epi16(8));
        __m128i h1 = _mm_cmpgt_epi16(_mm_sub_epi16(count, a1), taken);
        count = _mm_add_epi16(count, _mm_set1_epi16(8));
        hits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(h0, h1)))) << k;
    }
#else
    for (unsigned k = 0; k < 64; k++)
        hits |= static_cast<uint64_t>(lru_since(aged, group + k, base + group + k) > LRU_TAKEN) << k;
#endif
    return hits;
}

// The scan from `pos` one slot at a time, where the turn ends: the rest of
// the turn, then the next turn up to `pos`, then, when no slot was taken,
// the full turn's slot. Sets up `hits` for the slots after the new `pos`.
static __attribute__((cold, noinline)) unsigned lru_scan_far(LruScan* sc, const uint16_t* aged) {
    unsigned start = sc->pos, slot = 0;
    for (unsigned p = start + 1; p <= LRU_MAX_CODE && slot == 0; p++)
        if (lru_since(aged, p, sc->base + p) > LRU_TAKEN) slot = p;
    if (slot == 0) {
        sc->base += LRU_MAX_CODE;
        sc->visits_base += LRU_MAX_CODE;
        for (unsigned p = 1; p < start && slot == 0; p++)
            if (lru_since(aged, p, sc->base + p) > LRU_TAKEN) slot = p;
    }
    if (slot != 0) {
        sc->pos = slot;
    } else {
        // A full turn, ending on `start`: the age each slot had when the
        // turn passed it, 5 less the turns begun since A. Those after
        // `start` were passed in the turn before.
        unsigned best_age = 256;
        for (unsigned k = 0, p = start; k < LRU_MAX_CODE; k++) {
            p = p == LRU_MAX_CODE ? 1 : p + 1;
            uint32_t count = sc->base + p - (p > start ? LRU_MAX_CODE : 0);
            unsigned age = 5 - (lru_since(aged, p, count) + LRU_MAX_CODE - 1) / LRU_MAX_CODE;
            if (age < best_age) {
                slot = p;
                best_age = age;
            }
        }
        sc->visits_base += 3 * LRU_MAX_CODE;
    }
    sc->group = sc->pos & ~63u;
    sc->hits = lru_group_hits(aged, sc->group, sc->base) & (~1ull << (sc->pos & 63));
    return slot;
}

// The slot to be redefined, as find_lru_code_fast picks it: the next of
// `hits` still to be taken, or the next group's, or, past the last group,
// lru_scan_far's.
static inline unsigned lru_scan(LruScan* sc, const uint16_t* aged) {
    for (;;) {
        if (__builtin_expect(sc->hits == 0, 0)) {
            sc->group += 64;
            if (sc->group >= LRU_SLOTS) {
                LruScan c = *sc;  // a copy, so that the scan's fields stay in registers
                unsigned slot = lru_scan_far(&c, aged);
                *sc = c;
                return slot;
            }
            sc->hits = lru_group_hits(aged, sc->group, sc->base);
            continue;
        }
        unsigned slot = sc->group + static_cast<unsigned>(__builtin_ctzll(sc->hits));
        sc->hits &= sc->hits - 1;
        if (__builtin_expect(lru_since(aged, slot, sc->base + slot) > LRU_TAKEN, 1)) {
            sc->pos = slot;
            return slot;
        }
    }
}

// The wide bit reader: the unread bits in a 64-bit word, the next one
// lowest, refilled with the eight bytes at `p` while `in_file`'s read-ahead
// has them. The bytes loaded but not yet reached are not fetched: the byte
// reader stands at p - count / 8 with count % 8 bits of its last byte left.
// Short of eight bytes, and once the end of the file has been met (then
// `end` is `p`), the bits go through the byte reader (`lru_bits_slow`).
struct LruBits {
    uint64_t word;
    unsigned count;          // bits in `word`
    const unsigned char* p;  // the next byte of the read-ahead not in `word`
    const unsigned char* end;
    int64_t limit;           // input_remaining is limit - p + count / 8
    // The loop stops to look at the progress and the end once input_remaining
    // is at or below this: the larger of the next progress step and 0, or
    // the largest value once the end of the file has been met.
    int64_t bound;
    // Below `limit - bound`, p tells alone that input_remaining is above
    // `bound`, since it is limit - p and more (see lru_set_stop).
    int64_t stop;
    LruReader r;             // the byte reader, in use when count is 0
};

static inline void lru_set_stop(LruBits* b) {
    b->stop = b->bound == INT64_MAX ? INT64_MIN : b->limit - b->bound;
}

// input_remaining as the byte reader would have it.
static inline int64_t lru_remaining(const LruBits* b) {
    return b->limit - reinterpret_cast<intptr_t>(b->p) + (b->count >> 3);
}

// Hands the bits over to the byte reader and `in_file`.
static inline void lru_bits_to_reader(LruBits* b) {
    input_remaining = lru_remaining(b);
    if (b->r.at_end) return;
    in_file.rcount = static_cast<uint16_t>(b->end - (b->p - (b->count >> 3)));
    b->r.lru_bits_left = static_cast<int>(b->count & 7);
    b->r.lru_bit_buffer = static_cast<int>(b->word & lru_masks[b->count & 7]);
}

// Takes the bits over from the byte reader and `in_file`.
static inline void lru_bits_from_reader(LruBits* b) {
    b->p = b->end = in_file.end;
    b->word = 0;
    b->count = 0;
    if (!b->r.at_end) {
        b->p = in_file.end - in_file.rcount;
        b->word = static_cast<unsigned>(b->r.lru_bit_buffer);
        b->count = static_cast<unsigned>(b->r.lru_bits_left);
    }
    b->limit = reinterpret_cast<intptr_t>(b->p) + input_remaining;
    if (b->r.at_end) b->bound = INT64_MAX;
    lru_set_stop(b);
}

static __attribute__((cold, noinline)) unsigned lru_bits_slow(LruBits* b, int n) {
    lru_bits_to_reader(b);
    unsigned v = lru_read_bits_slow(&b->r, n);
    lru_bits_from_reader(b);
    return v;
}

// Tops the word up to at least 56 bits where the read-ahead allows: once
// per symbol, so that the reads of a symbol (14 bits at most) need no more.
// The bits loaded above `count` are the stream's next ones, so loading them
// again changes nothing.
static inline void lru_refill(LruBits* b) {
    if (b->end - b->p < 8) return;
    uint64_t more;
    memcpy(&more, b->p, 8);
    b->word |= more << b->count;
    b->p += (63 - b->count) >> 3;
    b->count |= 56;
}

static inline unsigned lru_bits(LruBits* b, int n) {
    unsigned want = static_cast<unsigned>(n);
    if (b->count < want) {
        LruBits c = *b;  // a copy, so that the reader's fields stay in registers
        unsigned v = lru_bits_slow(&c, n);
        *b = c;
        return v;
    }
    unsigned v = static_cast<unsigned>(b->word & ((1u << want) - 1));
    b->word >>= want;
    b->count -= want;
    return v;
}

// The next symbol in the current mode: from the word at once when it holds
// the bits of the longest symbol, otherwise read by read as the byte reader
// takes them.
static __attribute__((cold, noinline)) int lru_symbol_slow(LruBits* b, LruState s) {
    if (s.flag_mode) {
        unsigned is_code_flag = lru_bits(b, 1);
        return lru_symbol(s.flag_mode, is_code_flag, lru_bits(b, is_code_flag ? static_cast<int>(s.width) : 8));
    }
    return lru_symbol(s.flag_mode, 0, lru_bits(b, static_cast<int>(s.width)));
}

// `flag_mode` is s->flag_mode, a constant where the caller knows it.
static inline int lru_next_symbol(LruBits* b, const LruState* s, unsigned flag_mode) {
    if (b->count >= 14) {
        unsigned flag = flag_mode ? static_cast<unsigned>(b->word & 1) : 0;
        unsigned skip = flag_mode;
        unsigned w = flag_mode && !flag ? 8 : s->width;
        unsigned v = static_cast<unsigned>(b->word >> skip) & ((1u << w) - 1);
        b->word >>= skip + w;
        b->count -= skip + w;
        return lru_symbol(flag_mode, flag, v);
    }
    LruBits c = *b;  // a copy, so that the reader's fields stay in registers
    int sym = lru_symbol_slow(&c, *s);
    *b = c;
    return sym;
}

// Whether the string that `sl`'s slot last had at sl->at is still its
// string and still held. Every code on the chain of a string is aged 4 when
// the string is decoded. A scan visits the slots in turn, lowering each age
// by one, and takes the slot whose age it finds at 1: a code aged 4 is
// taken on the fourth visit after at the earliest, and the scan passes any
// one slot once per 7935 visits. So while `visits` has grown by no more than
// 3 * 7935 since the chain was aged, none of its codes can have been
// redefined. A full turn ends on the lowest age, which can be anything; it
// counts four turns, which rules out every chain aged before it. (The
// slot's own code is not on the chain looked at: its record is reset
// whenever it is defined.) Within the history's reach `visits` cannot wrap:
// each symbol takes a position and counts at most four turns.
static_assert(static_cast<uint64_t>(HISTORY_SLOTS_SIZE) * 4 * LRU_MAX_CODE < (1ull << 32), "visits wrap");
static inline int lru_still_there(const LruSlot* sl, uint32_t visits, const History* h) {
    return history_holds(h, sl->at) && visits - sl->visits <= 3 * LRU_MAX_CODE;
}

// Returns by how much the positions moved (see history_shift), having
// moved those of the table.
static __attribute__((cold, noinline)) uint32_t lru_shift(HistoryOutput* o, LruTables* t) {
    uint32_t moved = history_shift(&o->h, &o->window, &o->rle);
    if (moved != 0)
        for (int i = 0; i < LRU_SLOTS; i++) t->slot[i].at = history_moved(t->slot[i].at, moved);
    return moved;
}

// The string of `sym` walked into `dst`, and the slots of its chain into
// `slots`, as lru_walk walks it on the byte path; 0 when the walk is
// abandoned. The scan comes by value, so that the caller's stays in
// registers.
static __attribute__((cold, noinline)) unsigned lru_walk_string(LruTables* t, LruScan sc,
                                                               unsigned last_code, int sym,
                                                               unsigned char* dst, uint16_t* slots) {
    unsigned links = 0;
    int v = sym;
    while (static_cast<unsigned>(v - 1) < last_code && links < LRU_MAX_CODE) {  // 1 <= v <= last_code
        uint32_t link = t->slot[v].link;
        t->aged[v] = lru_aged_4(&sc);
        t->slot_stack[links] = static_cast<uint16_t>(v);
        t->stack[links++] = static_cast<uint8_t>(link >> 16);
        v = static_cast<int16_t>(link & 0xFFFF);
    }
    if (v > 0) return 0;
    unsigned n = links + 1;
    dst[0] = static_cast<unsigned char>(~v);
    for (unsigned k = 0; k + 1 < n; k++) {
        dst[n - 1 - k] = t->stack[k];
        slots[n - 1 - k] = t->slot_stack[k];
    }
    return n;
}

// Sets to 4 the ages of from[1] to from[min(n, 9) - 2], the codes below a
// string's own on its chain, storing `a4` as their A; from[0] to from[7]
// must be readable.
static inline void lru_age_first_seven(uint16_t* aged, const uint16_t* from, unsigned n, uint16_t a4) {
#if defined(__SSE2__)
    // Lanes below n - 1 kept: the mask from lru_chain_lanes + 9 - n. Lane
    // 0, the string's literal, is never looked at.
    static const uint16_t lru_chain_lanes[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned k = n < 9 ? n : 9;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    v = _mm_and_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lru_chain_lanes + 9 - k)));
    aged[_mm_extract_epi16(v, 1)] = a4;
    aged[_mm_extract_epi16(v, 2)] = a4;
    aged[_mm_extract_epi16(v, 3)] = a4;
    aged[_mm_extract_epi16(v, 4)] = a4;
    aged[_mm_extract_epi16(v, 5)] = a4;
    aged[_mm_extract_epi16(v, 6)] = a4;
    aged[_mm_extract_epi16(v, 7)] = a4;
#else
    for (unsigned j = 1; j <= 7; j++) aged[from[j] & (0u - (j + 1 < n))] = a4;
#endif
}

// The string of `sym` (a defined code) into the history at h->now, with the
// slots of its chain beside it: copied while still there, otherwise walked.
// Returns its length, or 0 when the walk was abandoned.
static inline unsigned lru_string(LruTables* t, const LruScan* sc, unsigned last_code, const History* h,
                                  int sym) {
    uint32_t visits = lru_visits(sc);
    unsigned char* dst = history_at(h, h->now);
    uint16_t* slots = history_slot_at(h, h->now);
    LruSlot* sl = &t->slot[sym];
    unsigned n = t->length[sym];
    if (static_cast<int16_t>(sl->link) < 0) {
        // A literal and a byte: the walk's one step.
        n = 2;
        t->aged[sym] = lru_aged_4(sc);
        dst[0] = static_cast<unsigned char>(~sl->link);
        dst[1] = static_cast<unsigned char>(sl->link >> 16);
        slots[1] = static_cast<uint16_t>(sym);
        t->length[sym] = 2;
    } else if (__builtin_expect(lru_still_there(sl, visits, h), 1)) {
        // The slots of the codes below `sym` are from[1] to from[n - 2];
        // they are copied eight a step, the first seven are aged without
        // branches (those past the chain going to slot 0, which no scan
        // looks at), the rest one by one.
        const uint16_t* from = history_slot_at(h, sl->at);
        uint16_t a4 = lru_aged_4(sc);
        t->aged[sym] = a4;
        lru_age_first_seven(t->aged, from, n, a4);
        for (unsigned j = 8; j + 1 < n; j++) t->aged[from[j]] = a4;
        sink_copy16(dst, history_at(h, sl->at), n);
        for (unsigned j = 0; j + 1 < n; j += 8) {
            uint16_t chunk[8];
            memcpy(chunk, from + j, 16);
            memcpy(slots + j, chunk, 16);
        }
        slots[n - 1] = static_cast<uint16_t>(sym);
    } else {
        n = lru_walk_string(t, *sc, last_code, sym, dst, slots);
        if (n == 0) return 0;
        t->length[sym] = static_cast<uint16_t>(n);
    }
    sl->at = h->now;
    sl->visits = visits;
    return n;
}

// The mode's count without a ring. Every symbol is logged as it is read;
// the count of codes among the last 500 (LruState::string_count) is brought
// up to date only at checkpoints, from the symbols logged since the last one
// and those that left the 500 meanwhile. Since the count moves by one at
// most per symbol, the mode rule cannot change its answer before the count
// has covered its distance from the threshold, so the next checkpoint is
// that many symbols on: the mode is the same as if the rule had looked after
// every symbol. The log holds the last 500 symbols before `synced` and those
// since; it starts with 500 literals (-1), as the ring starts with none of
// its symbols a code.
struct LruModeLog {
    int16_t* at;      // where the next symbol is logged
    int16_t* check;   // the next checkpoint: when `at` reaches it
    int16_t* synced;  // string_count counts the 500 symbols before this
};

// How many of the symbols from `from` up to `to` are codes, less how many of
// those 500 before each are.
static __attribute__((noinline)) int lru_count_change(const int16_t* from, const int16_t* to) {
    int change = 0;
#if defined(__SSE2__)
    __m128i sum = _mm_setzero_si128();  // lanes of -1 per code in, +1 per code out
    for (; to - from >= 8; from += 8) {
        __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        __m128i out = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from - LRU_RING_SIZE));
        sum = _mm_add_epi16(sum, _mm_cmpgt_epi16(in, _mm_setzero_si128()));
        sum = _mm_sub_epi16(sum, _mm_cmpgt_epi16(out, _mm_setzero_si128()));
    }
    alignas(16) int16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    for (int i = 0; i < 8; i++) change -= lanes[i];
#endif
    for (; from != to; from++) change += (from[0] > 0) - (from[-LRU_RING_SIZE] > 0);
    return change;
}

// At a checkpoint: the count brought up to date, the mode rule, and the next
// checkpoint, the log moved down first where it would not reach it.
static inline void lru_mode_check(LruModeLog* m, LruState* s, int16_t* log) {
    s->string_count += static_cast<unsigned>(lru_count_change(m->synced, m->at));
    m->synced = m->at;
    lru_mode_rule(s);
    unsigned distance = s->flag_mode ? LRU_PLAIN_THRESHOLD - s->string_count
                                     : s->string_count - (LRU_PLAIN_THRESHOLD - 1);
    if (m->at + distance > log + LRU_LOG_SIZE) {
        memmove(log, m->at - LRU_RING_SIZE, LRU_RING_SIZE * sizeof log[0]);
        m->at = m->synced = log + LRU_RING_SIZE;
    }
    m->check = m->at + distance;
}

// The state of the wide loop, all of it in the decoder's locals.
struct LruRun {
    LruState s;
    LruScan sc;
    LruBits b;
    History h;
    LruNext next;
    LruModeLog m;
};

// One symbol; returns 0 once the entry ends, 2 when the mode has changed,
// 1 otherwise. Inline with a constant `full` (the table holds every code),
// so that the loop of the long run after the table has filled knows its
// limit and the scan's place, and with the mode `flag` (s.flag_mode) a
// constant where the caller knows it.
static inline __attribute__((always_inline)) int lru_step(LruRun* r, LruTables* t, HistoryOutput* o,
                                                          ProgressState* progress, const int full,
                                                          const unsigned flag) {
    LruState& s = r->s;
    History& h = r->h;
    lru_refill(&r->b);
    int sym = lru_next_symbol(&r->b, &s, flag);
    if (sym == 0) return 0;  // the end code (as a literal only at the end of the file)
    if (!flag) {
        // In plain mode, where nearly every symbol is a code, the record of
        // the next one is asked for early: its bits are most likely there.
        unsigned v = (static_cast<unsigned>(r->b.word) & ((1u << s.width) - 1)) - 256u;
        if (v < LRU_SLOTS) __builtin_prefetch(&t->slot[v]);
    }
    *r->m.at++ = static_cast<int16_t>(sym);

    if (h.now - h.base > HISTORY_SLOTS_FULL) {
        o->h = h;
        r->next.at -= lru_shift(o, t);  // the previous string is always held
        h = o->h;
    }
    unsigned char* dst = history_at(&h, h.now);
    unsigned n = 1;
    uint32_t at = h.now;
    unsigned last_code = full ? static_cast<unsigned>(LRU_MAX_CODE) : s.last_code;
    if (sym < 0) {
        dst[0] = static_cast<unsigned char>(~sym);
    } else if (static_cast<unsigned>(sym) <= last_code && (n = lru_string(t, &r->sc, last_code, &h, sym)) != 0) {
    } else {
        // An undefined code, or an abandoned walk: the code defined from it
        // is never held.
        dst[0] = 0xFF;
        n = 1;
        at = 0;
    }

    int going = 1;
    if (__builtin_expect(r->m.at == r->m.check, 0)) {
        lru_mode_check(&r->m, &s, t->log);
        if (s.flag_mode != flag) going = 2;
    }
    uint32_t visits = lru_visits(&r->sc);
    unsigned slot = full || s.last_code == LRU_MAX_CODE ? lru_scan(&r->sc, t->aged) : lru_grow(&s);
    t->slot[slot].link = (r->next.prefix & 0xFFFF) | static_cast<uint32_t>(dst[0]) << 16;
    t->aged[slot] = lru_aged_2(&r->sc);
    t->slot[slot].at = r->next.at;
    t->slot[slot].visits = r->next.visits;
    t->length[slot] = static_cast<uint16_t>(r->next.length);
    r->next.prefix = static_cast<uint32_t>(sym);
    r->next.at = at;
    r->next.visits = visits;
    r->next.length = n + 1;
    h.now += n;

    if (__builtin_expect(reinterpret_cast<intptr_t>(r->b.p) < r->b.stop, 1)) return going;
    int64_t remaining = lru_remaining(&r->b);
    if (remaining > r->b.bound) return going;
    if (remaining <= progress->threshold) {
        o->h = h;
        history_progress(o, progress);
        h = o->h;
    }
    if (!r->b.r.at_end) {
        r->b.bound = progress->threshold > 0 ? progress->threshold : 0;
        lru_set_stop(&r->b);
    }
    return remaining > 0 && !r->b.r.at_end ? going : 0;
}

// Symbols in the mode `flag` while it holds (and, unless `full`, while the
// table fills); returns 0 once the entry ends.
static inline __attribute__((always_inline)) int lru_run_mode(LruRun* r, LruTables* t, HistoryOutput* o,
                                                              ProgressState* progress, const int full,
                                                              const unsigned flag) {
    int going;
    do going = lru_step(r, t, o, progress, full, flag);
    while (going == 1 && (full || r->s.last_code != LRU_MAX_CODE));
    return going;
}

static void lru_run_wide(LruTables* t, LruState* state, ProgressState* progress, LruReader* reader,
                         int sym) {
    for (int i = 0; i < LRU_SLOTS; i++) t->slot[i].at = 0;
    HistoryOutput o;
    LruRun r;
    r.s = *state;
    // The first scan, once the table is full, starts with lru_scan_far.
    r.sc = {r.s.scan_pos, 0u - r.s.scan_pos, LRU_SLOTS, 0, 0u - r.s.scan_pos};
    history_begin(&r.h, 1, 1);
    sink_open(&o.window);
    rle_load(&o.rle);
    r.b.r = *reader;
    r.b.bound = progress->threshold > 0 ? progress->threshold : 0;
    lru_bits_from_reader(&r.b);
    for (int i = 0; i < LRU_RING_SIZE; i++) t->log[i] = -1;
    r.m.at = r.m.synced = t->log + LRU_RING_SIZE;
    r.m.check = r.m.at + LRU_PLAIN_THRESHOLD - r.s.string_count;

    // The first symbol, a literal, unless the file ended at once.
    r.next = {static_cast<uint32_t>(sym), r.h.now, 0, 2};
    if (sym != 0) {
        *history_at(&r.h, r.h.now) = static_cast<unsigned char>(~sym);
        r.h.now += 1;
    }
    int going = sym != 0 && lru_remaining(&r.b) > 0 && !r.b.r.at_end;
    while (going && r.s.last_code != LRU_MAX_CODE) going = lru_run_mode(&r, t, &o, progress, 0, r.s.flag_mode);
    while (going) going = r.s.flag_mode ? lru_run_mode(&r, t, &o, progress, 1, 1) : lru_run_mode(&r, t, &o, progress, 1, 0);

    o.h = r.h;
    history_send(&o.h, &o.window, &o.rle);
    sink_close(&o.window);
    rle_store(&o.rle);
    lru_bits_to_reader(&r.b);
    *reader = r.b.r;
    *state = r.s;
}

#else

// Walks the chain of `sym` onto the stack, setting the age of each code on
// it to 4. Returns the number of links, or -1 when the walk is abandoned
// (the string is then the byte 0xFF); *first gets the chain's literal.
static inline int lru_walk(LruTables* t, unsigned last_code, int sym, unsigned char* first) {
    unsigned n = 0;
    int v = sym;
    while (static_cast<unsigned>(v - 1) < last_code && n < LRU_MAX_CODE) {  // 1 <= v <= last_code
        uint32_t link = t->link[v];
        t->age[v] = 4;
        t->stack[n++] = static_cast<uint8_t>(link >> 16);
        v = static_cast<int16_t>(link & 0xFFFF);
    }
    if (v > 0) return -1;
    *first = static_cast<unsigned char>(~v);
    return static_cast<int>(n);
}

// The slot of the new code from `prev` and `first`, which is returned.
static inline unsigned lru_new_slot(LruState* s, LruTables* t, int prev, unsigned char first) {
    unsigned slot = s->last_code == LRU_MAX_CODE ? find_lru_code_fast(&s->scan_pos, t->age) : lru_grow(s);
    t->link[slot] = (static_cast<uint32_t>(prev) & 0xFFFF) | static_cast<uint32_t>(first) << 16;
    t->age[slot] = 2;
    return slot;
}

// The ring of the last 500 symbols: how many of them were codes.
static inline void lru_count_symbol(LruState* s, LruTables* t, int sym) {
    unsigned is_code = sym > 0;
    s->string_count += is_code - t->ring[s->ring_pos];
    t->ring[s->ring_pos] = static_cast<uint8_t>(is_code);
    s->ring_pos = s->ring_pos == LRU_RING_SIZE - 1 ? 0 : s->ring_pos + 1;
}

static void lru_run_bytes(LruTables* t, LruState* state, ProgressState* progress, LruReader* reader,
                          int sym) {
    for (int i = 0; i < LRU_RING_SIZE; i++) t->ring[i] = 0;
    // The padding behind the ages, which find_lru_code_fast may load but
    // never uses, is cleared, so that nothing undefined is read.
    for (int i = LRU_SLOTS; i < LRU_SLOTS + 8; i++) t->age[i] = 0;
    LruState s = *state;
    LruReader r = *reader;
    SinkWindow window;
    sink_open(&window);
    RleState rle;
    rle_load(&rle);
    if (sym != 0) rle_put_window(&rle, &window, static_cast<unsigned char>(~sym));
    int prev = sym;

    while (sym != 0 && input_remaining > 0 && !r.at_end) {
        if (s.flag_mode) {
            unsigned is_code_flag = lru_read_bits(&r, 1);
            sym = lru_symbol(s.flag_mode, is_code_flag, lru_read_bits(&r, is_code_flag ? static_cast<int>(s.width) : 8));
        } else {
            sym = lru_symbol(s.flag_mode, 0, lru_read_bits(&r, static_cast<int>(s.width)));
        }
        if (sym == 0) break;  // the end code (as a literal only at the end of the file)
        lru_count_symbol(&s, t, sym);

        // A literal symbol walks no link; an undefined code (above
        // last_code) stops at once and, like an abandoned walk, is emitted
        // as the single byte 0xFF.
        unsigned char first;
        int links = lru_walk(t, s.last_code, sym, &first);
        if (links < 0) {
            first = 0xFF;
            rle_put_window(&rle, &window, first);
        } else {
            // The first byte goes on top, so the string comes off in order.
            t->stack[links] = first;
            rle_put_reversed(&rle, &window, t->stack, t->stack + links + 1);
        }
        lru_mode_rule(&s);
        lru_new_slot(&s, t, prev, first);
        prev = sym;
        progress_step(progress, input_remaining);
    }

    sink_close(&window);
    rle_store(&rle);
    *reader = r;
    *state = s;
}

#endif

uint16_t lru_lzw_decode(uint32_t compressed_size) {
    LruTables t;  // automatic storage; only the ring (or the log) and the padding are cleared
    crc16 = 0;
    input_remaining = compressed_size;

    ProgressState progress;
    progress_begin(&progress, compressed_size);
    LruState s = {1, 2, 1, 0, 1, 0, 0, 0};

    // The first symbol: a literal in literal-flag form whose flag bit is
    // skipped unexamined.
    LruReader r = {0, 0, 0};
    lru_fetch(&r);
    r.lru_bit_buffer >>= 1;
    r.lru_bits_left = 7;
    int sym = static_cast<int16_t>(~lru_read_bits(&r, 8) & 0xFFFF);
    rle_escaped = 0;  // cleared before the first byte
#if DECODE_WIDE
    lru_run_wide(&t, &s, &progress, &r, sym);
#else
    lru_run_bytes(&t, &s, &progress, &r, sym);
#endif
    lru_bit_buffer = static_cast<int16_t>(r.lru_bit_buffer);
    lru_bits_left = static_cast<uint8_t>(r.lru_bits_left);
    progress_end(&progress);
    return crc16;
}
