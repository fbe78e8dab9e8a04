// LZW decoder of packing types 8 and 9.
//
// Codes are cut from the entry's bytes a group at a time, never more than
// `input_remaining` allows, so the decoder stops at the end of the entry's
// data. Each code's string goes on through the sink (plain for packing type
// 9, through the run-length stage for packing type 8), and one table entry
// is assigned per code, one step behind: the entry for the previous code
// plus the first byte of the current one.
//
// The byte path (`lzw_run_bytes`, the only one under DOS) reads a code at a
// time (`lzw_read_code`) and walks each code's chain of prefix links onto a
// stack, last byte first.
//
// The wide path (`lzw_run_wide`) cuts the eight codes of a group at once
// (`lzw_cut_group`), from `in_file`'s read-ahead where the group is there
// with sixteen bytes, and writes every string into the history
// (decode/history.h), which sends them on in blocks, copying it from where
// the code's string was last written; the walk is the exception. `at` and
// `length` hold per entry that position and the string's length, which
// stay exact for as long as the entry is in use:
// - An entry below `next_free` was assigned after the last clear, and stays
//   as it is until the next one; codes at or above `next_free` are never
//   looked up (they stand for the previous code's string and its first
//   byte), so a reassigned entry is only looked up once reassigned.
// - A new entry gets the length of its prefix plus one when its prefix lies
//   below `next_free`, has a length, and its string was the one written
//   last ("known"); its chain then only leads to lower entries of the same
//   kind and ends. Otherwise its length is 0, unknown: its chain leads into
//   an entry never assigned (which links to itself), or one assigned before
//   the clear that may be reassigned later. Such a string is walked onto the
//   stack every time, as on the byte path.
// - The new entry's string is the previous string and the current one's
//   first byte, which follow each other in the history: its position is
//   that of the previous string. A code's position is renewed whenever the
//   code is decoded through the table.
// So a code with a length has, while the position is still held, exactly
// its walk's bytes there; once they have left the history its chain is
// walked backwards straight into place, the length being known.
//
// Damaged data can link a chain into entries never assigned or round in a
// cycle. Entries from 256 up start out linking to themselves, so both cases
// become a chain that outgrows the stack; such a string is dropped and the
// entry ends there, and the CRC verdict reports the damage.
#include "decode/lzw.h"

#include "bufio/bufio.h"
#include "console/console.h"
#include "console/progress.h"
#include "decode/history.h"
#include "decode/rle.h"
#include "decode/sink.h"

namespace {

// The string table of one call: an entry's prefix code in the low 16 bits
// of its link, its byte above them, so that a step of the walk is one load.
struct LzwTables {
    uint32_t link[LZW_TABLE_SIZE];
#if DECODE_WIDE
    uint32_t at[LZW_TABLE_SIZE];        // where the entry's string was last written
    uint16_t length[LZW_TABLE_SIZE];    // its length, or 0 (see above)
#endif
    unsigned char stack[LZW_TABLE_SIZE];
    unsigned char group[16];  // a group fetched by bf_read, and bytes more
#if DECODE_WIDE
    uint16_t codes[8];        // the codes cut from the current group
#endif
};

// What the run of the codes starts from.
struct LzwStart {
    int code_limit;   // entries are assigned below this
    int width_limit;  // the width at which the codes stop growing
};

}  // namespace

// The byte count of the next group: `width` bytes, fewer at the end of the
// entry's data.
static uint16_t lzw_group_size(int width) {
    uint16_t want = static_cast<uint16_t>(width);
    if (input_remaining < want) want = input_remaining > 0 ? static_cast<uint16_t>(input_remaining) : 0;
    return want;
}

// Walks the chain of `code` onto the stack from `sp` up, last byte first;
// returns the stack's new top, or null when the chain outgrows the stack.
static unsigned char* lzw_walk(LzwTables* t, int code, unsigned char* sp) {
    // Room for the byte of a code not yet in the table and the chain's last.
    const unsigned char* const stack_full = t->stack + LZW_TABLE_SIZE - 1;
    while (code >= 256) {
        if (sp == stack_full) return nullptr;
        uint32_t link = t->link[code];
        *sp++ = static_cast<unsigned char>(link >> 16);
        code = static_cast<int>(link & 0xFFFF);
    }
    *sp++ = static_cast<unsigned char>(code);  // entries below 256 hold their own byte
    return sp;
}

static int16_t lzw_width_limit(int is_type9) {
    if (is_type9) return LZW_MAX_WIDTH;
    int b = input_remaining > 0 ? bf_getc(&in_file) : -1;
    input_remaining -= 1;
    return static_cast<int16_t>(b);
}

#if DECODE_WIDE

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
static unsigned lzw_cut_group(LzwTables* t, int width) {
    uint16_t want = lzw_group_size(width);
    if (want == 0) return 0;
    const unsigned char* g;
    uint16_t count;
    if (in_file.rcount >= 16) {
        g = in_file.end - in_file.rcount;
        in_file.rcount = static_cast<uint16_t>(in_file.rcount - want);
        count = want;
    } else {
        count = bf_read(t->group, want, &in_file);
        g = t->group;
    }
    input_remaining -= count;
    if (count <= 1) return 0;
    unsigned w = static_cast<unsigned>(width);
    unsigned n = count == w ? 8 : 8u * count / w;
    unsigned mask = (1u << w) - 1;
    for (unsigned j = 0, bit = 0; j < n; j++, bit += w)
        t->codes[j] = static_cast<uint16_t>((lzw_bits_at(g + (bit >> 3)) >> (bit & 7)) & mask);
    return n;
}

// Where the decoder stands in the codes of the current group.
struct LzwCodes {
    unsigned taken;  // t->codes[taken] is the next one
    unsigned cut;    // of this many
};

// The next code of `width` bits, or -1 once the entry's input is spent or a
// group holds no code.
static inline int lzw_next_code(LzwTables* t, LzwCodes* c, int width) {
    if (c->taken == c->cut) {
        c->taken = 0;
        c->cut = lzw_cut_group(t, width);
        if (c->cut == 0) return -1;
    }
    return t->codes[c->taken++];
}

// The string of `code` into `dst` when it is not in the history or its
// length is not known: walked backwards straight into place, or onto the
// stack first. Returns its length, or 0 when the chain outgrows the stack.
// With `renew`, a code with a length is noted as written at `now`.
static __attribute__((cold, noinline)) unsigned lzw_string(LzwTables* t, int code, unsigned char* dst,
                                                    uint32_t now, int renew) {
    unsigned n = t->length[code];
    if (n == 0) {
        unsigned char* sp = lzw_walk(t, code, t->stack);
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

// Returns by how much the positions moved (see history_shift), having
// moved those of the table.
static __attribute__((cold, noinline)) uint32_t lzw_shift(HistoryOutput* o, LzwTables* t) {
    uint32_t moved = history_shift(&o->h, &o->window, &o->rle);
    if (moved != 0)
        for (int i = 0; i < LZW_TABLE_SIZE; i++) t->at[i] = history_moved(t->at[i], moved);
    return moved;
}

static void lzw_run_wide(LzwTables* t, ProgressState* progress, LzwStart start, int is_type9) {
    // Literals have length 1 and were last written at position 0, which is
    // never held; entries from 256 up have no length yet.
    for (int i = 0; i < LZW_TABLE_SIZE; i++) {
        t->at[i] = 0;
        t->length[i] = i < 256;
    }
    HistoryOutput o;
    History h;
    history_begin(&h, 0, !is_type9);
    int code_width = 9, max_code = 511, next_free = LZW_FIRST_FREE;
    LzwCodes codes = {0, 0};

    int code = lzw_next_code(t, &codes, code_width);
    if (code < 0) return;
    sink_open(&o.window);
    rle_load(&o.rle);
    unsigned char* dst = history_at(&h, h.now);
    dst[0] = static_cast<unsigned char>(code);
    if (code < 256) t->at[code] = h.now;
    uint32_t prev_at = h.now;  // where the previous string was written
    h.now += 1;
    dst += 1;
    int old_code = code;
    // Whether the previous string is the walk of `old_code`, which has a length.
    int known = code < 256;

    int damaged = 0;
    code = lzw_next_code(t, &codes, code_width);
    while (code >= 0) {
        if (code == LZW_CLEAR) {
            next_free = 256;
            codes.taken = codes.cut;
            code_width = 9;
            max_code = 511;
            known = old_code < 256;
            code = lzw_next_code(t, &codes, code_width);
            if (code < 0) break;
        }
        if (h.now - h.base > HISTORY_FULL) {
            o.h = h;
            prev_at -= lzw_shift(&o, t);  // the previous string is always held
            h = o.h;
            dst = history_at(&h, h.now);
        }
        unsigned n = t->length[code];
        uint32_t at = t->at[code];
        int known_next = 1;
        if (__builtin_expect(code < next_free && history_holds(&h, at), 1)) {
            sink_copy16(dst, history_at(&h, at), n);
            t->at[code] = h.now;
        } else if (code < next_free) {
            n = lzw_string(t, code, dst, h.now, 1);
            if (n == 0) break;
            known_next = t->length[code] != 0;
        } else {
            // A code not yet in the table stands for the previous code's
            // string and that string's first byte.
            unsigned char first = *history_at(&h, prev_at);
            if (old_code >= next_free) {
                dst[0] = 0;
                dst[1] = first;
                n = 2;
                damaged = 1;
            } else if (known) {
                // The previous string, just written before this one.
                n = h.now - prev_at;
                sink_copy16(dst, history_at(&h, prev_at), n);
                dst[n++] = first;
            } else {
                n = lzw_string(t, old_code, dst, h.now, 0);
                if (n == 0) break;
                dst[n++] = first;
            }
            known_next = code == next_free && next_free < start.code_limit && known;
        }

        if (next_free < start.code_limit) {
            t->link[next_free] = static_cast<uint32_t>(old_code) | static_cast<uint32_t>(dst[0]) << 16;
            // An entry without a length is never held: position 0.
            t->at[next_free] = known ? prev_at : 0;
            t->length[next_free] = static_cast<uint16_t>(known ? h.now - prev_at + 1 : 0);
            next_free++;
            if (next_free > max_code) {
                codes.taken = codes.cut;
                code_width++;
                max_code = code_width == start.width_limit ? start.code_limit : (1 << code_width) - 1;
            }
        }
        prev_at = h.now;
        h.now += n;
        dst += n;
        old_code = code;
        known = known_next;
        code = lzw_next_code(t, &codes, code_width);
        if (input_remaining <= progress->threshold) {
            o.h = h;
            history_progress(&o, progress);
            h = o.h;
        }
        if (damaged) break;
    }
    o.h = h;
    history_send(&o.h, &o.window, &o.rle);
    sink_close(&o.window);
    rle_store(&o.rle);
}

#else

// The code reader's state, in the decoder's locals so that it lives in
// registers.
struct LzwReader {
    unsigned bit;        // where the next code starts in the group
    unsigned fill_bits;  // no code starts at or above this bit
};

// The next code of `width` bits (9 to 13) from the group in t->group, or -1
// once the entry's input is spent or a group is too short to hold a code.
// The bits loaded past the code's end, which may lie past the group, are
// masked off.
static inline int lzw_read_code(LzwTables* t, LzwReader* r, int width) {
    if (r->bit >= r->fill_bits) {
        uint16_t want = lzw_group_size(width);
        uint16_t count = want ? bf_read(t->group, want, &in_file) : 0;
        input_remaining -= count;
        if (count <= 1) return -1;
        r->bit = 0;
        r->fill_bits = 8u * count - static_cast<unsigned>(width) + 1;
    }
    const unsigned char* p = t->group + (r->bit >> 3);
    uint32_t bits = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    unsigned code = (bits >> (r->bit & 7)) & ((1u << width) - 1);
    r->bit += static_cast<unsigned>(width);
    return static_cast<int>(code);
}

// A string from the stack, last byte first: straight into the window for
// packing type 9, through the run-length stage for packing type 8.
static void lzw_write_bytes(SinkWindow* w, RleState* r, const unsigned char* from,
                            const unsigned char* to, int is_type9) {
    if (is_type9) {
        sink_put_reversed(w, from, to);
    } else {
        rle_put_reversed(r, w, from, to);
    }
}

static void lzw_run_bytes(LzwTables* t, ProgressState* progress, LzwStart start, int is_type9) {
    LzwReader reader = {0, 0};
    int code_width = 9;
    int max_code = 511;
    int next_free = LZW_FIRST_FREE;

    int code = lzw_read_code(t, &reader, code_width);
    if (code < 0) return;
    SinkWindow window;
    RleState rle;
    sink_open(&window);
    rle_load(&rle);
    int old_code = code;
    unsigned char first_byte = static_cast<unsigned char>(code);
    t->stack[0] = first_byte;
    lzw_write_bytes(&window, &rle, t->stack, t->stack + 1, is_type9);

    int damaged = 0;
    code = lzw_read_code(t, &reader, code_width);
    while (code >= 0) {
        if (code == LZW_CLEAR) {
            next_free = 256;
            reader.fill_bits = 0;
            code_width = 9;
            max_code = 511;
            code = lzw_read_code(t, &reader, code_width);
            if (code < 0) break;
        }
        int in_code = code;
        unsigned char* sp = t->stack;
        if (code >= next_free) {
            // A code not yet in the table stands for the previous code's
            // string and that string's first byte.
            *sp++ = first_byte;
            code = old_code;
            if (old_code >= next_free) {
                code = 0;
                damaged = 1;
            }
        }
        sp = lzw_walk(t, code, sp);
        if (!sp) break;
        first_byte = sp[-1];
        lzw_write_bytes(&window, &rle, t->stack, sp, is_type9);

        if (next_free < start.code_limit) {
            t->link[next_free] = static_cast<uint32_t>(old_code) | static_cast<uint32_t>(first_byte) << 16;
            next_free++;
            if (next_free > max_code) {
                reader.fill_bits = 0;
                code_width++;
                max_code = code_width == start.width_limit ? start.code_limit : (1 << code_width) - 1;
            }
        }
        old_code = in_code;
        code = lzw_read_code(t, &reader, code_width);
        progress_step(progress, input_remaining);
        if (damaged) break;
    }
    sink_close(&window);
    rle_store(&rle);
}

#endif

uint16_t lzw_decode(uint32_t compressed_size, int is_type9) {
    LzwTables t;
    ProgressState progress;

    memset(t.group, 0, sizeof t.group);
    rle_escaped = 0;
    crc16 = 0;
    input_remaining = compressed_size;

    int16_t width_limit = lzw_width_limit(is_type9);
    if (width_limit > LZW_MAX_WIDTH) {
        print_text("packed with too many bits (");
        print_number(width_limit);
        print_char(')');
        return crc16;
    }
    progress_begin(&progress, compressed_size);
    LzwStart start = {width_limit < 0 ? 0 : 1 << width_limit, width_limit};
    for (int i = 0; i < 256; i++) t.link[i] = static_cast<uint32_t>(i) << 16;
    for (int i = 256; i < LZW_TABLE_SIZE; i++) t.link[i] = static_cast<uint32_t>(i);
#if DECODE_WIDE
    lzw_run_wide(&t, &progress, start, is_type9);
#else
    lzw_run_bytes(&t, &progress, start, is_type9);
#endif
    progress_end(&progress);
    return crc16;
}
