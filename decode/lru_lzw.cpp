// Packing type 10: the reference decoder, and what both paths share.
//
// The reference reads one symbol at a time in the current mode through the
// byte reader (`lru_read_bits`), keeps the ring of the last 500 symbols
// that picks the mode, walks the symbol's chain onto a stack while setting
// the age of every code on it to 4 (`lru_walk`), sends the string on
// through the run-length stage, and defines the next code from the
// previous symbol and this string's first byte (`lru_define`), in the slot
// that `find_lru_code` picks once the table is full.
//
// Damaged streams:
// - A walk that meets a link outside the codes defined so far (a prefix above
//   the last code, such as a code 7936 to 8191 read at width 13 in
//   literal-flag mode, or an undefined code that became a prefix before its
//   slot was defined), or that has followed 7935 links without reaching a
//   literal (a cycle made by slot reuse), is abandoned: the symbol is then
//   treated exactly like an undefined code. The single byte 0xFF is emitted
//   (the suffixes collected are dropped), the next code is defined with the
//   suffix 0xFF, and the symbol is kept as the previous one. Ages set to 4
//   along the part of the chain walked stay set. So no slot outside 1 to
//   the last code is ever read or written, and the result never depends on
//   what the automatic storage held before.
// - Once a fetch has met the end of the file, the symbol in hand is finished
//   as any other (its missing bits read as ones) and then the entry ends, as
//   if its compressed bytes were spent.
#include "decode/lru_lzw.h"

#include "decode/rle.h"
#include "decode/sink.h"

static const uint8_t lru_masks[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

unsigned lru_read_bits_slow(LruReader* r, int n) {
    if (r->bits_left == 0) lru_fetch(r);
    unsigned result = 0;
    int shift = 0;
    while (n > r->bits_left) {
        // Unmasked: past the end of the file the ones of -1 fill every bit
        // above as well, up to the 16 bits of the result.
        result |= static_cast<unsigned>(r->bit_buffer) << shift;
        shift += r->bits_left;
        n -= r->bits_left;
        lru_fetch(r);
    }
    result |= static_cast<unsigned>(r->bit_buffer & lru_masks[n]) << shift;
    r->bit_buffer >>= n;  // arithmetic: a -1 stays -1
    r->bits_left -= n;
    return result & 0xFFFF;
}

namespace {

struct LruTables {
    uint32_t link[LRU_SLOTS];  // a code's prefix symbol in the low 16 bits, its suffix above
    uint8_t age[LRU_SLOTS];
    uint8_t stack[LRU_SLOTS];  // a walk's suffixes, last byte first
    LruRing ring;
};

}  // namespace

// Without branches on the data when the buffer holds no ones of the end and
// the input has two bytes buffered: both are looked at, and the read takes
// as many of them (none, one or two) as `lru_fetch` would have fetched.
static inline unsigned lru_read_bits(LruReader* r, int n) {
    DecodeSource* f = &r->entry->in;
    if (r->bit_buffer < 0 || source_ready(f) < 2) return lru_read_bits_slow(r, n);
    FarPtr q = f->next;
    unsigned left = static_cast<unsigned>(r->bits_left);
    unsigned have = static_cast<unsigned>(r->bit_buffer) & ((1u << left) - 1);
    unsigned bits = have | (far_get(q) | static_cast<unsigned>(far_get(q + 1)) << 8) << left;
    unsigned want = static_cast<unsigned>(n);
    unsigned taken = (want > left) + (want > left + 8);
    f->next += taken;
    r->entry->input_remaining -= taken;
    left += 8 * taken - want;
    r->bits_left = static_cast<int>(left);
    r->bit_buffer = static_cast<int>((bits >> want) & ((1u << left) - 1));
    return bits & ((1u << want) - 1);
}

static inline int lru_read_symbol(LruReader* r, const LruCodes* c) {
    if (!c->flag_mode) return lru_symbol(0, 0, lru_read_bits(r, static_cast<int>(c->width)));
    unsigned is_code_flag = lru_read_bits(r, 1);
    return lru_symbol(1, is_code_flag, lru_read_bits(r, is_code_flag ? static_cast<int>(c->width) : 8));
}

// Walks the chain of `sym` onto the stack, setting the age of each code on
// it to 4. Returns the number of links, or -1 when the walk is abandoned
// (the string is then the byte 0xFF); *first gets the chain's literal.
static inline int lru_walk(LruTables* t, unsigned last_code, int sym, unsigned char* first) {
    unsigned n = 0;
    int v = sym;
    while (static_cast<unsigned>(v - 1) < last_code && n < LRU_MAX_CODE) {  // 1 <= v <= last_code
        uint32_t link = t->link[v];
        t->age[v] = LRU_AGE_USED;
        t->stack[n++] = static_cast<uint8_t>(link >> 16);
        v = static_cast<int16_t>(link & 0xFFFF);
    }
    if (v > 0) return -1;
    *first = static_cast<unsigned char>(~v);
    return static_cast<int>(n);
}

// Defines the next code as `prev`'s string and `first`.
static inline void lru_define(LruTables* t, LruCodes* c, uint16_t* scan_pos, int prev, unsigned char first) {
    unsigned slot = c->last_code == LRU_MAX_CODE ? find_lru_code(scan_pos, t->age) : lru_grow(c);
    t->link[slot] = (static_cast<uint32_t>(prev) & 0xFFFF) | static_cast<uint32_t>(first) << 16;
    t->age[slot] = LRU_AGE_DEFINED;
}

static void lru_reference_run(DecodeEntry* e, LruTables* t, LruReader r, int sym) {
    LruCodes c;
    lru_codes_begin(&c);
    uint16_t scan_pos = 1;
    lru_ring_begin(&t->ring);
    SinkWindow w;
    sink_open(&w, e);
    RleState rle = e->rle;
    if (sym != 0) rle_put_window(&rle, &w, static_cast<unsigned char>(~sym));
    int prev = sym;

    while (sym != 0 && e->input_remaining > 0 && !r.at_end && e->stop == DECODE_GOING) {
        sym = lru_read_symbol(&r, &c);
        if (sym == 0) break;  // the end code (as a literal only at the end of the file)
        lru_ring_add(&t->ring, sym);
        // A literal symbol walks no link; an undefined code (above the last
        // code) stops at once and, like an abandoned walk, is emitted as the
        // single byte 0xFF.
        unsigned char first;
        int links = lru_walk(t, c.last_code, sym, &first);
        if (links < 0) {
            first = 0xFF;
            rle_put_window(&rle, &w, first);
        } else {
            // The first byte goes on top, so the string comes off in order.
            t->stack[links] = first;
            rle_put_reversed(&rle, &w, t->stack, t->stack + links + 1);
        }
        if (e->stop != DECODE_GOING) break;
        lru_mode_rule(&c, t->ring.string_count);
        lru_define(t, &c, &scan_pos, prev, first);
        prev = sym;
        if (decode_progress_due(e)) sink_cell(&w);
    }
    sink_close(&w);
    e->rle = rle;
}

void lru_lzw_decode_reference(DecodeEntry* e) {
    LruTables t;  // automatic storage; only the ring is cleared
    LruReader r;
    int sym = lru_begin(e, &r);
    lru_reference_run(e, &t, r, sym);
}
