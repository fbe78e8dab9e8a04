// Packing types 8 and 9: the accelerator. It decodes the codes the
// reference (lzw.cpp) decodes into the same strings, by two schemes of its
// own.
//
// Codes a group at a time (`lzw_cut_group`). The eight codes of a group are
// cut at once, from the input's read-ahead where the group lies there with
// sixteen bytes to spare, else from bytes fetched as the reference fetches
// them. The input is taken by the same counts, and a clear code or a width
// change drops the codes cut behind it, where the reference starts a new
// group: so the codes are the reference's.
//
// Strings copied, not walked. Every string is written into the history
// (decode/history.h), which sends it on in blocks, and a code's string is
// copied from where it was last written instead of walked one dependent
// load per byte. `at` and `length` hold per entry that position and the
// string's length, which stay exact for as long as the entry is in use:
// - An entry below `next_free` was assigned after the last clear, and stays
//   as it is until the next one; codes at or above `next_free` are never
//   looked up (they stand for the previous code's string and its first
//   byte), so a reassigned entry is only looked up once reassigned.
// - A new entry gets the length of its prefix plus one when its prefix lies
//   below `next_free`, has a length, and its string was the one written
//   last (the previous string is "exact"); its chain then only leads to
//   lower entries of the same kind and ends. Otherwise its length is 0,
//   unknown: its chain leads into
//   an entry never assigned (which links to itself), or one assigned before
//   the clear that may be reassigned later. Such a string is walked onto the
//   stack every time, as the reference walks it.
// - The new entry's string is the previous string and the current one's
//   first byte, which follow each other in the history: its position is
//   that of the previous string. A code's position is renewed whenever the
//   code is decoded through the table.
// So a code with a length has, while the position is still held, exactly
// its walk's bytes there; once they have left the history its chain is
// walked backwards straight into place, the length being known.
#include "decode/lzw_fast.h"

#if DECODE_FAST

#include <string.h>

#include "decode/history.h"

namespace {

struct LzwFastTables {
    uint32_t link[LZW_TABLE_SIZE];    // as the reference's (lzw_link)
    uint32_t at[LZW_TABLE_SIZE];      // where the entry's string was last written
    uint16_t length[LZW_TABLE_SIZE];  // its length, or 0 (see above)
    unsigned char stack[LZW_TABLE_SIZE];
    unsigned char group[16];          // a group fetched by source_read, and bytes more
    uint16_t codes[LZW_GROUP_CODES];  // the codes cut from the current group
};

// The decoder's state, all of it in its locals.
struct LzwFast {
    // The table's growth, and the codes of the current group:
    // t->codes[taken] is the next of `cut`.
    LzwGrowth g;
    unsigned taken, cut;
    // The previous code, where its string was written, and whether that
    // string is exactly the walk of `old_code`, which has a length; the same
    // for the string in hand, and whether damage ends the entry after it.
    int old_code;
    uint32_t prev_at;
    int prev_exact;
    int this_exact;
    int damaged;
    // The output: the history, and where the next string goes in it.
    History h;
    unsigned char* dst;
};

}  // namespace

// The bits from p[0] on, least significant first; at least 24 of them.
static inline uint32_t lzw_bits_at(const unsigned char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
#else
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
#endif
}

// Fetches the next group and cuts it into its codes of `width` bits (9 to
// 13) in t->codes: eight from a whole group, as many as fit from a short
// one. Returns how many, 0 when the entry's input is spent or the group
// holds no code.
static DECODE_INLINE unsigned lzw_cut_group(DecodeEntry* e, LzwFastTables* t, int width) {
    uint16_t want = lzw_group_size(e, width);
    if (want == 0) return 0;
    DecodeSource* in = &e->in;
    const unsigned char* g;
    FarCount count;
    if (source_ready(in) >= 16) {
        g = in->next;
        in->next += want;
        count = want;
    } else {
        count = source_read(in, t->group, want);
        g = t->group;
    }
    e->input_remaining -= count;
    if (count <= 1) return 0;
    unsigned w = static_cast<unsigned>(width);
    unsigned n = count == w ? static_cast<unsigned>(LZW_GROUP_CODES) : 8u * count / w;
    unsigned mask = (1u << w) - 1;
    for (unsigned j = 0, bit = 0; j < n; j++, bit += w)
        t->codes[j] = static_cast<uint16_t>((lzw_bits_at(g + (bit >> 3)) >> (bit & 7)) & mask);
    return n;
}

// The next code, or -1 once the entry's input is spent or a group holds no
// code.
static DECODE_INLINE int lzw_next_code(DecodeEntry* e, LzwFastTables* t, LzwFast* s) {
    if (s->taken == s->cut) {
        s->taken = 0;
        s->cut = lzw_cut_group(e, t, s->g.width);
        if (s->cut == 0) return -1;
    }
    return t->codes[s->taken++];
}

// Where the reference starts a new group: the codes cut behind are dropped.
static inline void lzw_end_group(LzwFast* s) {
    s->taken = s->cut;
}

// The string of `code` into `dst` when it is not in the history or its
// length is not known: walked backwards straight into place, or onto the
// stack first. Returns its length, or 0 when the chain outgrows the stack.
// With `renew`, a code with a length is noted as written at `now`.
static __attribute__((cold, noinline)) unsigned lzw_string_walked(LzwFastTables* t, int code,
                                                                  unsigned char* dst, uint32_t now,
                                                                  int renew) {
    unsigned n = t->length[code];
    if (n == 0) {
        unsigned char* sp = lzw_walk(t->link, code, t->stack, t->stack + LZW_TABLE_SIZE - 1);
        if (!sp) return 0;
        while (sp != t->stack) dst[n++] = *--sp;
        return n;
    }
    if (renew) t->at[code] = now;
    unsigned char* end = dst + n;
    while (code >= 256) {
        uint32_t link = t->link[code];
        *--end = static_cast<unsigned char>(link >> 16);
        code = static_cast<int>(link & 0xFFFF);
    }
    *--end = static_cast<unsigned char>(code);
    return n;
}

// The string of a code not yet in the table: the previous string and its
// first byte (after damage that left two such codes in a row, a zero byte
// and that byte, and the entry ends). Returns its length, 0 when the
// previous string's walk outgrows the stack.
static DECODE_INLINE unsigned lzw_string_fresh(LzwFastTables* t, LzwFast* s, int code) {
    unsigned char first = *history_at(&s->h, s->prev_at);
    unsigned char* dst = s->dst;
    unsigned n;
    if (s->old_code >= s->g.next_free) {
        dst[0] = 0;
        dst[1] = first;
        n = 2;
        s->damaged = 1;
    } else if (s->prev_exact) {
        // The previous string, just written before this one.
        n = s->h.now - s->prev_at;
        history_copy(dst, history_at(&s->h, s->prev_at), n);
        dst[n++] = first;
    } else {
        n = lzw_string_walked(t, s->old_code, dst, s->h.now, 0);
        if (n == 0) return 0;
        dst[n++] = first;
    }
    s->this_exact = code == s->g.next_free && lzw_growth_can_assign(&s->g) && s->prev_exact;
    return n;
}

// The string of `code` into the history at s->dst; as lzw_string_fresh.
static DECODE_INLINE unsigned lzw_string(LzwFastTables* t, LzwFast* s, int code) {
    if (code >= s->g.next_free) return lzw_string_fresh(t, s, code);
    s->this_exact = 1;
    unsigned n = t->length[code];
    uint32_t at = t->at[code];
    if (__builtin_expect(history_holds(&s->h, at), 1)) {
        history_copy(s->dst, history_at(&s->h, at), n);
        t->at[code] = s->h.now;
        return n;
    }
    n = lzw_string_walked(t, code, s->dst, s->h.now, 1);
    s->this_exact = t->length[code] != 0;
    return n;
}

// The entry that the current code assigns, its string `n` bytes long now in
// the history at s->dst.
static DECODE_INLINE void lzw_assign(LzwFastTables* t, LzwFast* s) {
    if (!lzw_growth_can_assign(&s->g)) return;
    int e = s->g.next_free;
    t->link[e] = lzw_link(s->old_code, s->dst[0]);
    // An entry without a length is never held: position 0.
    t->at[e] = s->prev_exact ? s->prev_at : 0;
    t->length[e] = static_cast<uint16_t>(s->prev_exact ? s->h.now - s->prev_at + 1 : 0);
    if (lzw_growth_assigned(&s->g)) lzw_end_group(s);
}

// Makes room in the history; moves the positions of the table with it and
// returns by how much they moved (see history_shift).
static __attribute__((cold, noinline)) uint32_t lzw_shift(HistoryOutput* o, LzwFastTables* t) {
    uint32_t moved = history_shift(&o->h, &o->window, &o->rle);
    if (moved != 0)
        for (int i = 0; i < LZW_TABLE_SIZE; i++) t->at[i] = history_moved(t->at[i], moved);
    return moved;
}

// The codes after the first; returns with the entry ended.
static DECODE_INLINE void lzw_fast_loop(DecodeEntry* e, LzwFastTables* t, LzwFast* s, HistoryOutput* o) {
    int code = lzw_next_code(e, t, s);
    while (code >= 0) {
        if (code == LZW_CLEAR) {
            lzw_growth_clear(&s->g);
            lzw_end_group(s);
            s->prev_exact = s->old_code < 256;
            code = lzw_next_code(e, t, s);
            if (code < 0) break;
        }
        if (s->h.now - s->h.base > HISTORY_FULL) {
            o->h = s->h;
            s->prev_at -= lzw_shift(o, t);  // the previous string is always held
            s->h = o->h;
            s->dst = history_at(&s->h, s->h.now);
            if (history_stopped(o)) break;
        }
        unsigned n = lzw_string(t, s, code);
        if (n == 0) break;
        lzw_assign(t, s);
        s->prev_at = s->h.now;
        s->h.now += n;
        s->dst += n;
        s->old_code = code;
        s->prev_exact = s->this_exact;
        code = lzw_next_code(e, t, s);
        if (decode_progress_due(e)) {
            o->h = s->h;
            history_progress(o);
            s->h = o->h;
            if (history_stopped(o)) break;
        }
        if (s->damaged) break;
    }
}

static void lzw_fast_run(DecodeEntry* e, LzwFastTables* t, LzwType type, LzwGrowth g) {
    // Literals have length 1 and were last written at position 0, which is
    // never held; entries from 256 up have no length yet.
    for (int i = 0; i < LZW_TABLE_SIZE; i++) {
        t->at[i] = 0;
        t->length[i] = i < 256;
    }
    LzwFast s;
    s.g = g;
    s.taken = s.cut = 0;
    history_begin(&s.h, 0, type == LZW_TYPE8);
    int code = lzw_next_code(e, t, &s);
    if (code < 0) return;
    HistoryOutput o;
    sink_open(&o.window, e);
    o.rle = e->rle;
    // The first code assigns nothing.
    s.dst = history_at(&s.h, s.h.now);
    s.dst[0] = static_cast<unsigned char>(code);
    if (code < 256) t->at[code] = s.h.now;
    s.prev_at = s.h.now;
    s.h.now += 1;
    s.dst += 1;
    s.old_code = code;
    s.prev_exact = code < 256;
    s.damaged = 0;
    lzw_fast_loop(e, t, &s, &o);
    o.h = s.h;
    history_send(&o.h, &o.window, &o.rle);
    sink_close(&o.window);
    e->rle = o.rle;
}

void lzw_decode_fast(DecodeEntry* e, LzwType type) {
    LzwGrowth g;
    if (!lzw_begin(e, type, &g)) return;
    LzwFastTables t;
    memset(t.group, 0, sizeof t.group);
    lzw_links_begin(t.link);
    lzw_fast_run(e, &t, type, g);
}

#endif
