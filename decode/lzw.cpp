// LZW decoder of packing types 8 and 9.
//
// `lzw_read_code` cuts the entry's bytes into codes, fetching one group per
// `bf_read`, never more than `input_remaining` allows, so the decoder stops
// at the end of the entry's data. `lzw_decode` walks each code's prefix chain
// onto a stack (last byte first), pops the string out through the sink, and
// assigns one table entry per code, one step behind: the entry for the
// previous code plus the first byte of the current one.
//
// Damaged data can link a chain into entries never assigned or round in a
// cycle. Entries from 256 up start out linking to themselves, so both cases
// become a chain that outgrows the stack; such a string is dropped and the
// entry ends there, and the CRC verdict reports the damage.
#include "decode/lzw.h"

#include "bufio/bufio.h"
#include "decode/rle.h"
#include "decode/sink.h"
#include "driver/console.h"
#include "driver/progress.h"

unsigned char lzw_code_buffer[LZW_MAX_WIDTH];
uint8_t lzw_bit_offset;
int16_t lzw_fill_bits;

static const unsigned char lzw_low_masks[9] = {0x00, 0x01, 0x03, 0x07, 0x0F,
                                               0x1F, 0x3F, 0x7F, 0xFF};

int lzw_read_code(int width) {
    if (lzw_bit_offset >= lzw_fill_bits) {
        uint16_t want = static_cast<uint16_t>(width);
        if (input_remaining < want) want = input_remaining > 0 ? static_cast<uint16_t>(input_remaining) : 0;
        int count = want ? bf_read(lzw_code_buffer, want, &in_file) : 0;
        input_remaining -= count;
        if (count <= 1) return -1;
        lzw_bit_offset = 0;
        lzw_fill_bits = static_cast<int16_t>(8 * count - width + 1);
    }
    int at = lzw_bit_offset >> 3;
    int have = 8 - (lzw_bit_offset & 7);
    unsigned code = lzw_code_buffer[at] >> (lzw_bit_offset & 7);
    int need = width - have;
    if (need >= 8) {
        code |= static_cast<unsigned>(lzw_code_buffer[++at]) << have;
        have += 8;
        need -= 8;
    }
    // A code that ends on a byte boundary takes nothing from the next byte,
    // which may lie past the group.
    if (need > 0) code |= static_cast<unsigned>(lzw_code_buffer[at + 1] & lzw_low_masks[need]) << have;
    lzw_bit_offset = static_cast<uint8_t>(lzw_bit_offset + width);
    return static_cast<int>(code);
}

// A string from the stack, last byte first: straight into the window for
// packing type 9, through the run-length stage for packing type 8.
static inline void lzw_write(SinkWindow* w, RleState* r, const unsigned char* from,
                             const unsigned char* to, int is_type9) {
    if (is_type9) {
        sink_put_reversed(w, from, to);
    } else {
        while (to != from) rle_put_window(r, w, *--to);
    }
}

static int16_t lzw_width_limit(int is_type9) {
    if (is_type9) return LZW_MAX_WIDTH;
    int b = input_remaining > 0 ? bf_getc(&in_file) : -1;
    input_remaining -= 1;
    return static_cast<int16_t>(b);
}

uint16_t lzw_decode(int32_t compressed_size, int is_type9) {
    uint16_t prefix_table[LZW_TABLE_SIZE];
    unsigned char suffix_table[LZW_TABLE_SIZE];
    unsigned char decode_stack[LZW_TABLE_SIZE];
    ProgressState progress;

    lzw_bit_offset = 0;
    lzw_fill_bits = 0;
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
    for (int i = 0; i < 256; i++) {
        prefix_table[i] = 0;
        suffix_table[i] = static_cast<unsigned char>(i);
    }
    for (int i = 256; i < LZW_TABLE_SIZE; i++) {
        prefix_table[i] = static_cast<uint16_t>(i);
        suffix_table[i] = 0;
    }
    int next_free = LZW_FIRST_FREE;

    int code = lzw_read_code(code_width);
    if (code < 0) return crc16;
    SinkWindow window;
    RleState rle;
    sink_open(&window);
    rle_load(&rle);
    int old_code = code;
    unsigned char first_byte = static_cast<unsigned char>(code);
    lzw_write(&window, &rle, &first_byte, &first_byte + 1, is_type9);

    // Room for the byte of a code not yet in the table and the chain's last.
    unsigned char* const stack_full = decode_stack + LZW_TABLE_SIZE - 1;
    int damaged = 0;
    code = lzw_read_code(code_width);
    while (code >= 0) {
        if (code == LZW_CLEAR) {
            next_free = 256;
            lzw_fill_bits = 0;
            code_width = 9;
            max_code = 511;
            code = lzw_read_code(code_width);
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
            *sp++ = suffix_table[code];
            code = prefix_table[code];
        }
        first_byte = suffix_table[code];
        *sp++ = first_byte;
        lzw_write(&window, &rle, decode_stack, sp, is_type9);

        if (next_free < code_limit) {
            prefix_table[next_free] = static_cast<uint16_t>(old_code);
            suffix_table[next_free] = first_byte;
            next_free++;
            if (next_free > max_code) {
                lzw_fill_bits = 0;
                code_width++;
                max_code = code_width == width_limit ? code_limit : (1 << code_width) - 1;
            }
        }
        old_code = in_code;
        code = lzw_read_code(code_width);
        progress_step(&progress, input_remaining);
        if (damaged) break;
    }
overlong:
    sink_close(&window);
    rle_store(&rle);
    progress_end(&progress);
    return crc16;
}
