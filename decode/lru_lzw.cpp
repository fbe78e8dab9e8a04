// Packing type 10: LZW decoder with code reuse.
//
// `lru_read_bits` takes the stream's bits through an `LruReader`, a copy of
// `lru_bit_buffer` and `lru_bits_left` held in the decoder's locals, straight
// from `in_file`'s buffer while two bytes are there and the end has not been
// met, and otherwise a byte at a time through `lru_fetch`
// (`lru_read_bits_slow`).
// `lru_lzw_decode` reads one symbol at a time in the current mode, keeps the
// ring of the last 500 symbols that picks the mode, walks the symbol's chain
// of links onto `lru_stack`, sends the string through the run-length stage
// (`rle_put_window`, `rle_put_reversed`) into the output window (`SinkWindow`),
// and defines the next code from the previous symbol and this string's first
// byte, in the slot that `find_lru_code_fast` picks once the table is full.
//
// Damaged streams:
// - A walk that meets a link outside the codes defined so far (a prefix above
//   `lru_last_code`, such as a code 7936 to 8191 read at width 13 in
//   literal-flag mode, or an undefined code that became a prefix before its
//   slot was defined), or that has followed 7935 links without reaching a
//   literal (a cycle made by slot reuse), is abandoned: the symbol is then
//   treated exactly like an undefined code. The single byte 0xFF is emitted
//   (the suffixes collected are dropped), the next code is defined with the
//   suffix 0xFF, and the symbol is kept as `lru_prev`. Ages set to 4 along
//   the part of the chain walked stay set. So no slot outside 1 to
//   `lru_last_code` is ever read or written and the result never depends on
//   what the automatic storage held before.
// - Once a fetch has met the end of the file, the symbol in hand is finished
//   as any other (its missing bits read as ones) and then the entry ends, as
//   if its compressed bytes were spent.
// - `input_remaining` is 64-bit, so it counts any 32-bit size down, and on
//   past 0 where a symbol runs beyond the entry, without wrapping.
#include "decode/lru_lzw.h"

#include "bufio/bufio.h"
#include "decode/rle.h"
#include "decode/sink.h"
#include "console/progress.h"

int16_t lru_bit_buffer;
uint8_t lru_bits_left;

static const uint8_t lru_masks[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

enum { LRU_STACK_BASE = 8 };

namespace {

// The bit reader's state, kept in locals of the decoder call so that it
// lives in registers; written back to the globals when the call ends.
struct LruReader {
    int lru_bit_buffer;  // sign kept: -1 after a fetch at the end of the file
    int lru_bits_left;
    int at_end;          // a fetch has returned -1
};

// The table arrays of one call. `lru_link` holds `lru_prefix` and
// `lru_suffix` of a code packed into one word, so that a step of the walk is
// one load: the prefix symbol in the low 16 bits, the suffix byte above them.
struct LruTables {
    uint32_t lru_link[LRU_SLOTS];
    uint8_t lru_age[LRU_SLOTS + 8];  // 8 more for find_lru_code_fast
    // The string of a walk from lru_stack[LRU_STACK_BASE] up, behind eight
    // zero bytes that the eight-byte copy of a short string loads.
    uint8_t lru_stack[LRU_STACK_BASE + LRU_SLOTS];
    uint8_t lru_ring[LRU_RING_SIZE];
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

uint16_t lru_lzw_decode(uint32_t compressed_size) {
    LruTables t;  // automatic storage; only the ring and the paddings are cleared
    for (int i = 0; i < LRU_RING_SIZE; i++) t.lru_ring[i] = 0;
    for (int i = 0; i < LRU_STACK_BASE; i++) t.lru_stack[i] = 0;
    uint8_t* const lru_stack = t.lru_stack + LRU_STACK_BASE;
    // The padding behind the ages, which the eight-slot scan loads but
    // never uses, is cleared too, so that nothing undefined is read.
    for (int i = LRU_SLOTS; i < LRU_SLOTS + 8; i++) t.lru_age[i] = 0;
    unsigned lru_ring_pos = 0, lru_string_count = 0;
    crc16 = 0;
    input_remaining = compressed_size;

    ProgressState progress;
    progress_begin(&progress, compressed_size);

    unsigned lru_width = 1, lru_width_limit = 2, lru_flag_mode = 1, lru_last_code = 0;
    uint16_t lru_scan_pos = 1;

    // The first symbol: a literal in literal-flag form whose flag bit is
    // skipped unexamined.
    LruReader r = {0, 0, 0};
    lru_fetch(&r);
    r.lru_bit_buffer >>= 1;
    r.lru_bits_left = 7;
    int sym = static_cast<int16_t>(~lru_read_bits(&r, 8) & 0xFFFF);
    SinkWindow window;
    sink_open(&window);
    RleState rle;
    rle_escaped = 0;  // cleared before the first byte
    rle_load(&rle);
    if (sym != 0) rle_put_window(&rle, &window, static_cast<unsigned char>(~sym));
    int lru_prev = sym;

    while (sym != 0 && input_remaining > 0 && !r.at_end) {
        // Read the next symbol in the current mode.
        if (lru_flag_mode) {
            unsigned is_code_flag = lru_read_bits(&r, 1);
            unsigned v = lru_read_bits(&r, is_code_flag ? static_cast<int>(lru_width) : 8);
            sym = static_cast<int16_t>((is_code_flag ? v : ~v) & 0xFFFF);
        } else {
            sym = static_cast<int16_t>((lru_read_bits(&r, static_cast<int>(lru_width)) - 256u) & 0xFFFF);
        }
        if (sym == 0) break;  // the end code (as a literal only at the end of the file)

        // Ring of the last 500 symbols.
        lru_string_count -= t.lru_ring[lru_ring_pos];
        unsigned is_code = sym > 0;
        t.lru_ring[lru_ring_pos] = static_cast<uint8_t>(is_code);
        lru_string_count += is_code;
        if (++lru_ring_pos == LRU_RING_SIZE) lru_ring_pos = 0;

        // Expand and output: walk the chain to its literal. A literal symbol
        // walks no link; an undefined code (above lru_last_code) stops at
        // once and, like a chain that meets an undefined or out-of-range
        // link or runs 7935 links, is emitted as the single byte 0xFF.
        unsigned char lru_first;
        unsigned n = 0;
        int v = sym;
        while (static_cast<unsigned>(v - 1) < lru_last_code && n < LRU_MAX_CODE) {  // 1 <= v <= lru_last_code
            uint32_t link = t.lru_link[v];
            t.lru_age[v] = 4;
            lru_stack[n++] = static_cast<uint8_t>(link >> 16);
            v = static_cast<int16_t>(link & 0xFFFF);
        }
        if (v > 0) {
            lru_first = 0xFF;
            rle_put_window(&rle, &window, lru_first);
        } else {
            lru_first = static_cast<unsigned char>(~v);
            // The first byte goes on top, so the string comes off in order.
            lru_stack[n] = lru_first;
            rle_put_reversed(&rle, &window, lru_stack, lru_stack + n + 1);
        }

        // Mode rule.
        unsigned want_flag = lru_string_count < LRU_PLAIN_THRESHOLD;
        if (want_flag != lru_flag_mode) {
            lru_flag_mode = want_flag;
            lru_width_limit = (1u << lru_width) - (lru_flag_mode ? 0u : 256u);
        }

        // Slot of the new code.
        unsigned slot;
        if (lru_last_code == LRU_MAX_CODE) {
            slot = find_lru_code_fast(&lru_scan_pos, t.lru_age);
        } else {
            slot = ++lru_last_code;
            if (lru_last_code >= lru_width_limit) {
                lru_width++;
                lru_width_limit = (1u << lru_width) - (lru_flag_mode ? 0u : 256u);
            }
        }
        t.lru_link[slot] = (static_cast<uint32_t>(lru_prev) & 0xFFFF) | static_cast<uint32_t>(lru_first) << 16;
        t.lru_age[slot] = 2;
        lru_prev = sym;

        progress_step(&progress, input_remaining);
    }

    sink_close(&window);
    rle_store(&rle);
    lru_bit_buffer = static_cast<int16_t>(r.lru_bit_buffer);
    lru_bits_left = static_cast<uint8_t>(r.lru_bits_left);
    progress_end(&progress);
    return crc16;
}
