// Packing types 8 and 9: the reference decoder, and what both paths share.
//
// The reference reads a code at a time (`lzw_read_code`), fetching a group
// of codes with one read, never more than the entry's remaining input, so
// that it stops at the end of the entry's data. It walks each code's chain
// of prefix links onto a stack, last byte first, and sends the string on
// (plain for packing type 9, through the run-length stage for packing type
// 8); one table entry is assigned per code, one step behind: the entry for
// the previous code plus the first byte of the current one.
//
// Damaged data can link a chain into entries never assigned or round in a
// cycle. Such entries link to themselves (`lzw_links_begin`), so both cases
// become a chain that outgrows the stack; that string is dropped and the
// entry ends there, and the CRC verdict reports the damage.
#include "decode/lzw.h"

#include <string.h>

#include "decode/rle.h"
#include "decode/sink.h"

namespace {

struct LzwTables {
    uint32_t link[LZW_TABLE_SIZE];
    unsigned char stack[LZW_TABLE_SIZE];
};

// The code reader: the current group, and where the next code starts in it.
struct LzwReader {
    unsigned bit;
    unsigned fill_bits;        // no code starts at or above this bit; 0: a new group is due
    unsigned char group[16];   // a group, and bytes a code's load may touch past it
};

}  // namespace

// The next code of `width` bits (9 to 13), or -1 once the entry's input is
// spent or a group is too short to hold a code. The bits loaded past the
// code's end, which may lie past the group, are masked off.
static int lzw_read_code(DecodeEntry* e, LzwReader* r, int width) {
    if (r->bit >= r->fill_bits) {
        uint16_t want = lzw_group_size(e, width);
        FarCount count = want ? source_read(&e->in, far_near(r->group), want) : 0;
        e->input_remaining -= count;
        if (count <= 1) return -1;
        r->bit = 0;
        r->fill_bits = 8u * count - static_cast<unsigned>(width) + 1;
    }
    const unsigned char* p = r->group + (r->bit >> 3);
    uint32_t bits = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    unsigned code = (bits >> (r->bit & 7)) & ((1u << width) - 1);
    r->bit += static_cast<unsigned>(width);
    return static_cast<int>(code);
}

// A string from the stack, last byte first: straight on for packing type 9,
// through the run-length stage for packing type 8.
static void lzw_write(SinkWindow* w, RleState* r, const unsigned char* from, const unsigned char* to,
                      LzwType type) {
    if (type == LZW_TYPE9) {
        sink_put_reversed(w, from, to);
    } else {
        rle_put_reversed(r, w, from, to);
    }
}

static void lzw_reference_run(DecodeEntry* e, LzwType type, LzwGrowth g, LzwTables* t) {
    LzwReader reader;
    reader.bit = reader.fill_bits = 0;
    memset(reader.group, 0, sizeof reader.group);
    int code = lzw_read_code(e, &reader, g.width);
    if (code < 0) return;
    SinkWindow w;
    sink_open(&w, e);
    RleState rle = e->rle;
    // The first code assigns nothing.
    int old_code = code;
    unsigned char first_byte = static_cast<unsigned char>(code);
    t->stack[0] = first_byte;
    lzw_write(&w, &rle, t->stack, t->stack + 1, type);

    int damaged = 0;
    code = lzw_read_code(e, &reader, g.width);
    while (code >= 0 && e->stop == DECODE_GOING) {
        if (code == LZW_CLEAR) {
            lzw_growth_clear(&g);
            reader.fill_bits = 0;
            code = lzw_read_code(e, &reader, g.width);
            if (code < 0) break;
        }
        int in_code = code;
        unsigned char* sp = t->stack;
        if (code >= g.next_free) {
            // Not yet in the table: the previous string and its first byte.
            // Two such codes in a row can only come from damaged data.
            *sp++ = first_byte;
            code = old_code;
            if (old_code >= g.next_free) {
                code = 0;
                damaged = 1;
            }
        }
        // Room below the top for the byte pushed above.
        sp = lzw_walk(t->link, code, sp, t->stack + LZW_TABLE_SIZE - 1);
        if (!sp) break;
        first_byte = sp[-1];
        lzw_write(&w, &rle, t->stack, sp, type);
        if (e->stop != DECODE_GOING) break;

        if (lzw_growth_can_assign(&g)) {
            t->link[g.next_free] = lzw_link(old_code, first_byte);
            if (lzw_growth_assigned(&g)) reader.fill_bits = 0;
        }
        old_code = in_code;
        code = lzw_read_code(e, &reader, g.width);
        if (decode_progress_due(e)) sink_cell(&w);
        if (damaged) break;
    }
    sink_close(&w);
    e->rle = rle;
}

void lzw_decode_reference(DecodeEntry* e, LzwType type) {
    LzwGrowth g;
    if (!lzw_begin(e, type, &g)) return;
    LzwTables t;
    lzw_links_begin(t.link);
    lzw_reference_run(e, type, g, &t);
}
