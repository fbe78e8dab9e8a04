// Packing type 10: the accelerator. It decodes the symbols the reference
// (lru_lzw.cpp) decodes into the same strings, defines the same codes in the
// same slots, and takes the same input, by four schemes, each a unit with a
// comment on why it is exact:
// - the wide bit reader (decode/lru_bits.h): a symbol's bits at once from a
//   64-bit word;
// - the history (decode/history.h): every string is written into it, then
//   sent on in blocks, and copied from where the symbol's string was last
//   written instead of walked one dependent load per byte;
// - the scan without stores (decode/lru_scan.h): ages kept as stamps of the
//   scan's count of visits, the slots to reuse found 64 at a time;
// - the mode's log (decode/lru_mode_log.h): the count of codes among the
//   last 500 symbols brought up to date only where the mode could change.
//
// What this file adds is the rule that tells when a copied string is still
// the code's string. Beside each byte of a string the history keeps the
// slot of the code whose string ends there, so the chain's slots are known
// without the walk: their ages are set by independent stores while the
// bytes are copied. A slot may have been redefined since, which changes
// every string whose chain runs through it; `lru_still_there` tells when
// that cannot have happened, from how far the scan has gone since the
// chain was aged. The symbol's own slot needs no look: its record is reset
// whenever it is defined. A new code's record is the previous string's: its
// position, which the new code's first byte follows in the history, and the
// scan's count when that chain was aged. Otherwise the chain is walked as
// the reference walks it, its slots collected beside its bytes; a code of a
// literal and a byte comes straight from its link. A string the reference
// abandons is never copied: the next use of the symbol, and of the code
// defined from it, is walked.
//
// The loop runs in the mode it is in (`lru_fast_run_mode`), and once the
// table is full in a loop of its own, in which the scan's common case is in
// place: one for both modes, or, built for size (where the copies with the
// mode a constant come out smaller than one without), one per mode.
#include "decode/lru_fast.h"

#if DECODE_FAST

#include "decode/history.h"
#include "decode/lru_bits.h"
#include "decode/lru_mode_log.h"
#include "decode/lru_scan.h"
#include "decode/x86/sse2.h"

namespace {

// What the accelerator keeps per slot, in one record so that a symbol
// reaches a single line of it.
struct LruSlot {
    uint32_t link;     // the prefix symbol in the low 16 bits, the suffix above
    uint32_t at;       // where the slot's string was last written, or 0
    uint32_t visits;   // the scan's visits (lru_visits) when its chain was aged 4
    uint32_t unused;   // (sixteen bytes a record)
};

struct LruFastTables {
    LruSlot slot[LRU_SLOTS];
    // The lengths again, in a table small enough to stay near: the next
    // symbol's place in the history waits for this one's length.
    uint16_t length[LRU_SLOTS];
    uint16_t slot_stack[LRU_SLOTS];  // the slots of a walk, beside `stack`
    uint8_t stack[LRU_SLOTS];        // a walk's suffixes, last byte first
    int16_t log[LRU_LOG_SIZE];       // the symbols, for the mode
    alignas(16) uint16_t stamp[LRU_SLOTS];  // the ages as stamps of the scan's visits
};

// What the code that the next symbol defines gets: the current symbol as
// its prefix, and the record of the current string.
struct LruPending {
    uint32_t prefix;
    uint32_t at, visits;
    unsigned length;
};

// The decoder's state, all of it in its locals, by the scheme it serves.
struct LruFast {
    LruCodes codes;     // the width, the mode, the table's fill
    LruModeLog mode;
    LruScan scan;
    LruBits bits;
    History h;
    LruPending pending;
};

// What a symbol's step leaves for the loop.
enum LruStep {
    LRU_STEP_ENDED,         // the entry has ended
    LRU_STEP_ON,            // on, in the same mode
    LRU_STEP_MODE_CHANGED,  // on, in the other mode
};

}  // namespace

// Whether the string that `sl`'s slot last had at sl->at is still its
// string and still held. Every code on the chain of a string is aged 4 when
// the string is decoded. A scan visits the slots in turn, lowering each age
// by one, and takes the slot whose age it finds at 1: a code aged 4 is
// taken on the fourth visit after at the earliest, and the scan passes any
// one slot once per 7935 visits. So while `visits` has grown by no more than
// 3 * 7935 since the chain was aged, none of its codes can have been
// redefined. A full turn ends on the lowest age, which can be anything; it
// counts four turns, which rules out every chain aged before it. Within the
// history's reach `visits` cannot wrap: each symbol takes a position and
// counts at most four turns.
static_assert(static_cast<uint64_t>(HISTORY_SLOTS_SIZE) * 4 * LRU_MAX_CODE < (1ull << 32), "visits wrap");
static inline int lru_still_there(const LruSlot* sl, uint32_t visits, const History* h) {
    return history_holds(h, sl->at) && visits - sl->visits <= 3 * LRU_MAX_CODE;
}

// Makes room in the history; moves the positions of the table with it and
// returns by how much they moved (see history_shift).
static __attribute__((cold, noinline)) uint32_t lru_shift(HistoryOutput* o, LruFastTables* t) {
    uint32_t moved = history_shift(&o->h, &o->window, &o->rle);
    if (moved != 0)
        for (int i = 0; i < LRU_SLOTS; i++) t->slot[i].at = history_moved(t->slot[i].at, moved);
    return moved;
}

// The string of `sym` walked into `dst`, and the slots of its chain into
// `slots`, as the reference walks it; 0 when the walk is abandoned. The
// scan comes by value, so that the caller's stays in registers.
static __attribute__((cold, noinline)) unsigned lru_walk_string(LruFastTables* t, LruScan sc,
                                                               unsigned last_code, int sym,
                                                               unsigned char* dst, uint16_t* slots) {
    unsigned links = 0;
    int v = sym;
    while (static_cast<unsigned>(v - 1) < last_code && links < LRU_MAX_CODE) {  // 1 <= v <= last_code
        uint32_t link = t->slot[v].link;
        t->stamp[v] = lru_stamp_used(&sc);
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

// Ages 4 the codes below a string's own on its chain, whose slots are
// from[1] to from[n - 2]: the first seven without branches (those past the
// chain going to slot 0, which no scan looks at), the rest one by one.
// from[0] to from[7] must be readable.
static inline void lru_age_chain(uint16_t* stamp, const uint16_t* from, unsigned n, uint16_t used) {
#if defined(__SSE2__)
    sse2_store_at_seven(stamp, from, n, used);
#else
    for (unsigned j = 1; j <= 7; j++) stamp[from[j] & (0u - (j + 1 < n))] = used;
#endif
    for (unsigned j = 8; j + 1 < n; j++) stamp[from[j]] = used;
}

// The string of `sym` (a defined code) into the history at h->now, with the
// slots of its chain beside it: copied while still there, otherwise walked.
// Returns its length, or 0 when the walk was abandoned.
static DECODE_INLINE unsigned lru_string(LruFastTables* t, const LruScan* sc, unsigned last_code, const History* h,
                                  int sym) {
    uint32_t visits = lru_visits(sc);
    unsigned char* dst = history_at(h, h->now);
    uint16_t* slots = history_slot_at(h, h->now);
    LruSlot* sl = &t->slot[sym];
    unsigned n = t->length[sym];
    if (static_cast<int16_t>(sl->link) < 0) {
        // A literal and a byte: the walk's one step.
        n = 2;
        t->stamp[sym] = lru_stamp_used(sc);
        dst[0] = static_cast<unsigned char>(~sl->link);
        dst[1] = static_cast<unsigned char>(sl->link >> 16);
        slots[1] = static_cast<uint16_t>(sym);
        t->length[sym] = 2;
    } else if (__builtin_expect(lru_still_there(sl, visits, h), 1)) {
        const uint16_t* from = history_slot_at(h, sl->at);
        uint16_t used = lru_stamp_used(sc);
        t->stamp[sym] = used;
        lru_age_chain(t->stamp, from, n, used);
        history_copy(dst, history_at(h, sl->at), n);
        // The slots eight a step, as the bytes sixteen.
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

// The next symbol in the mode `flag`, logged for the mode's count.
static DECODE_INLINE int lru_fast_read(LruFast* f, LruFastTables* t, const unsigned flag) {
    lru_bits_refill(&f->bits);
    int sym = lru_bits_symbol(&f->bits, &f->codes, flag);
    if (sym == 0) return 0;  // the end code (as a literal only at the end of the file)
    if (!flag) {
        // In plain mode, where nearly every symbol is a code, the record of
        // the next one is asked for early: its bits are most likely there.
        unsigned v = (static_cast<unsigned>(f->bits.word) & ((1u << f->codes.width) - 1)) - 256u;
        if (v < LRU_SLOTS) __builtin_prefetch(&t->slot[v]);
    }
    lru_mode_log_add(&f->mode, sym);
    return sym;
}

// The symbol's string into the history at h.now; returns its length, with
// *at where the code defined next finds it (0: never, for the single byte
// of an undefined code or an abandoned walk).
static DECODE_INLINE unsigned lru_fast_string(LruFast* f, LruFastTables* t, HistoryOutput* o, int sym,
                                       const int full, uint32_t* at) {
    if (f->h.now - f->h.base > HISTORY_SLOTS_FULL) {
        o->h = f->h;
        f->pending.at -= lru_shift(o, t);  // the previous string is always held
        f->h = o->h;
    }
    unsigned char* dst = history_at(&f->h, f->h.now);
    *at = f->h.now;
    if (sym < 0) {
        dst[0] = static_cast<unsigned char>(~sym);
        return 1;
    }
    unsigned last_code = full ? static_cast<unsigned>(LRU_MAX_CODE) : f->codes.last_code;
    unsigned n = static_cast<unsigned>(sym) <= last_code ? lru_string(t, &f->scan, last_code, &f->h, sym) : 0;
    if (n != 0) return n;
    dst[0] = 0xFF;
    *at = 0;
    return 1;
}

// Defines the next code from the pending record and the first byte of the
// string just written, and makes the current string's record pending.
static DECODE_INLINE void lru_fast_define(LruFast* f, LruFastTables* t, int sym, unsigned n, uint32_t at,
                                   const int full) {
    uint32_t visits = lru_visits(&f->scan);
    unsigned slot = full || f->codes.last_code == LRU_MAX_CODE ? lru_scan(&f->scan, t->stamp) : lru_grow(&f->codes);
    unsigned char first = *history_at(&f->h, f->h.now);
    LruSlot* sl = &t->slot[slot];
    sl->link = (f->pending.prefix & 0xFFFF) | static_cast<uint32_t>(first) << 16;
    t->stamp[slot] = lru_stamp_defined(&f->scan);
    sl->at = f->pending.at;
    sl->visits = f->pending.visits;
    t->length[slot] = static_cast<uint16_t>(f->pending.length);
    f->pending = {static_cast<uint32_t>(sym), at, visits, n + 1};
    f->h.now += n;
}

// Where the remaining input has come down to the next look: the progress
// cell that is due, and whether the entry goes on.
static __attribute__((noinline)) int lru_fast_look(LruBits* b, History* h, HistoryOutput* o) {
    int64_t remaining = lru_bits_remaining(b);
    if (remaining > b->look_at) return 1;
    DecodeProgress* progress = &o->window.entry->progress;
    if (remaining <= progress->threshold) {
        o->h = *h;
        history_progress(o);
        *h = o->h;
        if (history_stopped(o)) return 0;
    }
    if (b->r.at_end) return 0;
    lru_bits_set_look(b, progress->threshold > 0 ? progress->threshold : 0);
    return remaining > 0;
}

// One symbol. Inline with a constant `full` (the table holds every code),
// so that the loop of the long run after the table has filled knows its
// limit and the scan's place, and with the mode `flag` (codes.flag_mode) a
// constant where the caller knows it.
static DECODE_INLINE LruStep lru_fast_symbol(LruFast* f, LruFastTables* t,
                                                                     HistoryOutput* o, const int full,
                                                                     const unsigned flag) {
    int sym = lru_fast_read(f, t, flag);
    if (sym == 0) return LRU_STEP_ENDED;
    uint32_t at;
    unsigned n = lru_fast_string(f, t, o, sym, full, &at);
    LruStep step = LRU_STEP_ON;
    if (__builtin_expect(lru_mode_log_due(&f->mode), 0)) {
        lru_mode_log_check(&f->mode, &f->codes, t->log);
        if (f->codes.flag_mode != flag) step = LRU_STEP_MODE_CHANGED;
    }
    lru_fast_define(f, t, sym, n, at, full);
    if (__builtin_expect(!lru_bits_look_due(&f->bits), 1)) return step;
    // Copies, so that the state stays in registers.
    LruBits bits = f->bits;
    History h = f->h;
    int on = lru_fast_look(&bits, &h, o);
    f->bits = bits;
    f->h = h;
    return on ? step : LRU_STEP_ENDED;
}

// Symbols in the mode `flag` while it holds (and, unless `full`, while the
// table fills); returns how the last one ended.
static DECODE_INLINE LruStep lru_fast_run_mode(LruFast* f, LruFastTables* t,
                                                                       HistoryOutput* o, const int full,
                                                                       const unsigned flag) {
    LruStep step;
    do step = lru_fast_symbol(f, t, o, full, flag);
    while (step == LRU_STEP_ON && (full || f->codes.last_code != LRU_MAX_CODE));
    return step;
}

static void lru_fast_run(DecodeEntry* e, LruFastTables* t, LruReader r, int sym) {
    for (int i = 0; i < LRU_SLOTS; i++) t->slot[i].at = 0;
    LruFast f;
    lru_codes_begin(&f.codes);
    lru_mode_log_begin(&f.mode, t->log);
    lru_scan_begin(&f.scan, 1);
    history_begin(&f.h, 1, 1);
    f.bits.r = r;
    f.bits.look_at = e->progress.threshold > 0 ? e->progress.threshold : 0;
    lru_bits_take_over(&f.bits);
    HistoryOutput o;
    sink_open(&o.window, e);
    o.rle = e->rle;

    // The first symbol, a literal, unless the file ended at once.
    f.pending = {static_cast<uint32_t>(sym), f.h.now, 0, 2};
    if (sym != 0) {
        *history_at(&f.h, f.h.now) = static_cast<unsigned char>(~sym);
        f.h.now += 1;
    }
    int going = sym != 0 && lru_bits_remaining(&f.bits) > 0 && !f.bits.r.at_end;
    while (going && f.codes.last_code != LRU_MAX_CODE)
        going = lru_fast_run_mode(&f, t, &o, 0, f.codes.flag_mode) != LRU_STEP_ENDED;
    while (going) {
#if defined(__OPTIMIZE_SIZE__)
        LruStep step = f.codes.flag_mode ? lru_fast_run_mode(&f, t, &o, 1, 1) : lru_fast_run_mode(&f, t, &o, 1, 0);
#else
        LruStep step = lru_fast_run_mode(&f, t, &o, 1, f.codes.flag_mode);
#endif
        going = step != LRU_STEP_ENDED;
    }

    o.h = f.h;
    history_send(&o.h, &o.window, &o.rle);
    sink_close(&o.window);
    e->rle = o.rle;
    lru_bits_hand_over(&f.bits);
}

void lru_lzw_decode_fast(DecodeEntry* e) {
    LruFastTables t;  // automatic storage; only the log and the positions are set
    LruReader r;
    int sym = lru_begin(e, &r);
    lru_fast_run(e, &t, r, sym);
}

#endif
