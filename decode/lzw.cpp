// LZW decoder of packing types 8 and 9.
//
// `lzw_read_code` cuts the entry's bytes into codes through an `LzwReader`,
// fetching one group per `bf_read`, never more than `input_remaining`
// allows, so the decoder stops at the end of the entry's data. `lzw_decode`
// walks each code's prefix chain onto a stack (last byte first), pops the
// string out through the sink (`lzw_write`), and assigns one table entry per
// code, one step behind: the entry for the previous code plus the first byte
// of the current one.
//
// Damaged data can link a chain into entries never assigned or round in a
// cycle. Entries from 256 up start out linking to themselves, so both cases
// become a chain that outgrows the stack; such a string is dropped and the
// entry ends there, and the CRC verdict reports the damage.
#include "decode/lzw.h"

#include "bufio/bufio.h"
#include "decode/rle.h"
#include "decode/sink.h"
#include "console/console.h"
#include "console/progress.h"

enum { LZW_STACK_BASE = 8 };

namespace {

// The code reader's state, in the decoder's locals so that it lives in
// registers. `lzw_code_buffer` holds the current group and three bytes more,
// zero at first, so that a code is cut from three bytes loaded at once.
struct LzwReader {
    unsigned char lzw_code_buffer[LZW_MAX_WIDTH + 3];
    unsigned lzw_bit_offset;
    int lzw_fill_bits;
};

}  // namespace

// The next code of `width` bits (9 to 13), or -1 once the entry's input is
// spent or a group is too short to hold a code. The bits loaded past the
// code's end, which may lie past the group, are masked off.
static inline int lzw_read_code(LzwReader* r, int width) {
    if (static_cast<int>(r->lzw_bit_offset) >= r->lzw_fill_bits) {
        uint16_t want = static_cast<uint16_t>(width);
        if (input_remaining < want) want = input_remaining > 0 ? static_cast<uint16_t>(input_remaining) : 0;
        int count = want ? bf_read(r->lzw_code_buffer, want, &in_file) : 0;
        input_remaining -= count;
        if (count <= 1) return -1;
        r->lzw_bit_offset = 0;
        r->lzw_fill_bits = 8 * count - width + 1;
    }
    const unsigned char* p = r->lzw_code_buffer + (r->lzw_bit_offset >> 3);
    uint32_t bits = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    unsigned code = (bits >> (r->lzw_bit_offset & 7)) & ((1u << width) - 1);
    r->lzw_bit_offset += static_cast<unsigned>(width);
    return static_cast<int>(code);
}

// A string from the stack, last byte first: straight into the window for
// packing type 9, through the run-length stage for packing type 8. With
// wide words, when the window holds the string and eight bytes more it is
// copied eight bytes a step; the last step loads bytes of the padding before `from` and stores
// them past the string, where the window's next bytes overwrite them.
static inline void lzw_write9(SinkWindow* w, const unsigned char* from, const unsigned char* to) {
#if SFX_WIDE
    unsigned n = static_cast<unsigned>(to - from);
    if (static_cast<unsigned long>(w->limit - w->next) <= n + 8) {
        sink_put_reversed(w, from, to);
        return;
    }
    unsigned char* dst = w->next;
    while (n > 8) {
        n -= 8;
        sink_reverse8(dst, from + n);
        dst += 8;
    }
    sink_reverse8(dst, from + n - 8);  // the last 1 to 8 bytes
    w->next = dst + n;
#else
    sink_put_reversed(w, from, to);
#endif
}

static inline void lzw_write(SinkWindow* w, RleState* r, const unsigned char* from,
                             const unsigned char* to, int is_type9) {
    if (is_type9) {
        lzw_write9(w, from, to);
    } else {
        rle_put_reversed(r, w, from, to);
    }
}

static int16_t lzw_width_limit(int is_type9) {
    if (is_type9) return LZW_MAX_WIDTH;
    int b = input_remaining > 0 ? bf_getc(&in_file) : -1;
    input_remaining -= 1;
    return static_cast<int16_t>(b);
}

uint16_t lzw_decode(uint32_t compressed_size, int is_type9) {
    // An entry's prefix code in the low 16 bits, its byte above them, so
    // that a step of the walk is one load.
    uint32_t link_table[LZW_TABLE_SIZE];
    // The stack behind eight zero bytes, which `lzw_write` may load.
    unsigned char stack_space[LZW_STACK_BASE + LZW_TABLE_SIZE];
    unsigned char* const decode_stack = stack_space + LZW_STACK_BASE;
    ProgressState progress;

    LzwReader reader = {};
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

    int code_limit = width_limit < 0 ? 0 : 1 << width_limit;
    int code_width = 9;
    int max_code = 511;
    for (int i = 0; i < 256; i++) link_table[i] = static_cast<uint32_t>(i) << 16;
    for (int i = 256; i < LZW_TABLE_SIZE; i++) link_table[i] = static_cast<uint32_t>(i);
    for (int i = 0; i < LZW_STACK_BASE; i++) stack_space[i] = 0;
    int next_free = LZW_FIRST_FREE;

    int code = lzw_read_code(&reader, code_width);
    if (code < 0) return crc16;
    SinkWindow window;
    RleState rle;
    sink_open(&window);
    rle_load(&rle);
    int old_code = code;
    unsigned char first_byte = static_cast<unsigned char>(code);
    decode_stack[0] = first_byte;
    lzw_write(&window, &rle, decode_stack, decode_stack + 1, is_type9);

    // Room for the byte of a code not yet in the table and the chain's last.
    unsigned char* const stack_full = decode_stack + LZW_TABLE_SIZE - 1;
    int damaged = 0;
    code = lzw_read_code(&reader, code_width);
    while (code >= 0) {
        if (code == LZW_CLEAR) {
            next_free = 256;
            reader.lzw_fill_bits = 0;
            code_width = 9;
            max_code = 511;
            code = lzw_read_code(&reader, code_width);
            if (code < 0) break;
        }
        int in_code = code;
        unsigned char* sp = decode_stack;
        if (code >= next_free) {
            *sp++ = first_byte;
            code = old_code;
            if (old_code >= next_free) {
                code = 0;
                damaged = 1;
            }
        }
        while (code >= 256) {
            if (sp == stack_full) goto overlong;
            uint32_t link = link_table[code];
            *sp++ = static_cast<unsigned char>(link >> 16);
            code = static_cast<int>(link & 0xFFFF);
        }
        first_byte = static_cast<unsigned char>(code);  // entries below 256 hold their own byte
        *sp++ = first_byte;
        lzw_write(&window, &rle, decode_stack, sp, is_type9);

        if (next_free < code_limit) {
            link_table[next_free] = static_cast<uint32_t>(old_code) | static_cast<uint32_t>(first_byte) << 16;
            next_free++;
            if (next_free > max_code) {
                reader.lzw_fill_bits = 0;
                code_width++;
                max_code = code_width == width_limit ? code_limit : (1 << code_width) - 1;
            }
        }
        old_code = in_code;
        code = lzw_read_code(&reader, code_width);
        progress_step(&progress, input_remaining);
        if (damaged) break;
    }
overlong:
    sink_close(&window);
    rle_store(&rle);
    progress_end(&progress);
    return crc16;
}
