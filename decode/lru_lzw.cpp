// Packing type 10: LZW decoder with code reuse (Part 3.4).
//
// Damaged streams, the implementer's choice (spec-faults items 1 to 4):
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
//   as the Part says and then the entry ends, as if its compressed bytes were
//   spent.
// - `input_remaining` is 64-bit, so a size of 2^31 or more (negative as the
//   signed 32-bit value handed in) ends the loop after the first symbol, with
//   no cell drawn, and nothing wraps.
#include "decode/lru_lzw.h"

#include "bufio/bufio.h"
#include "decode/rle.h"
#include "decode/sink.h"
#include "driver/progress.h"

int16_t lru_bit_buffer;
uint8_t lru_bits_left;

static const uint8_t lru_masks[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

namespace {

// The bit reader with its state in locals of the decoder call; written back
// to the globals when the call ends.
struct LruReader {
    int buffer;   // the value of lru_bit_buffer, sign kept
    int left;     // lru_bits_left
    int at_end;   // a fetch has returned -1

    inline void fetch() {
        int b = bf_getc(&in_file);
        input_remaining--;
        if (b < 0) at_end = 1;
        buffer = b;  // -1 reads as sixteen one bits
        left = 8;
    }

    inline unsigned read(int n) {
        if (left == 0) fetch();
        unsigned result = 0;
        int shift = 0;
        while (n > left) {
            result |= static_cast<unsigned>(buffer) << shift;  // unmasked, as the Part says
            shift += left;
            n -= left;
            fetch();
        }
        result |= static_cast<unsigned>(buffer & lru_masks[n]) << shift;
        buffer >>= n;  // arithmetic: a -1 stays -1
        left -= n;
        return result & 0xFFFF;
    }
};

struct LruTables {
    int16_t prefix[LRU_SLOTS];
    uint8_t suffix[LRU_SLOTS];
    uint8_t age[LRU_SLOTS];
    uint8_t stack[LRU_SLOTS];
    uint8_t ring[LRU_RING_SIZE];
};

inline uint16_t lru_find(uint16_t* scan_pos, uint8_t* ages) {
    unsigned best_age = 257, best = 0;
    unsigned start = *scan_pos, p = start;
    for (;;) {
        p = p == LRU_MAX_CODE ? 1 : p + 1;
        unsigned a = ages[p];
        if (a < best_age) {
            best = p;
            best_age = a;
        }
        ages[p] = static_cast<uint8_t>(a - 1);
        if (p == start) return static_cast<uint16_t>(best);  // a full turn: scan_pos stays
        if (a == 1) break;
    }
    *scan_pos = static_cast<uint16_t>(p);
    return static_cast<uint16_t>(best);
}

}  // namespace

uint16_t find_lru_code(uint16_t* scan_pos, uint8_t* ages) { return lru_find(scan_pos, ages); }

uint16_t read_bits(uint8_t n) {
    LruReader r = {lru_bit_buffer, lru_bits_left, 0};
    unsigned v = r.read(n);
    lru_bit_buffer = static_cast<int16_t>(r.buffer);
    lru_bits_left = static_cast<uint8_t>(r.left);
    return static_cast<uint16_t>(v);
}

uint16_t lru_lzw_decode(int32_t compressed_size) {
    LruTables t;  // automatic storage; only the ring is cleared
    for (int i = 0; i < LRU_RING_SIZE; i++) t.ring[i] = 0;
    unsigned ring_pos = 0, string_count = 0;
    crc16 = 0;
    input_remaining = compressed_size;

    ProgressState progress;
    progress_begin(&progress, compressed_size);

    unsigned width = 1, width_limit = 2, flag_mode = 1, last_code = 0;
    uint16_t scan_pos = 1;

    // The first symbol: a literal in literal-flag form whose flag bit is
    // skipped unexamined.
    LruReader r = {0, 0, 0};
    r.fetch();
    r.buffer >>= 1;
    r.left = 7;
    int sym = static_cast<int16_t>(~r.read(8) & 0xFFFF);
    rle_escaped = 0;
    if (sym != 0) rle_put(static_cast<unsigned char>(~sym));
    int prev = sym;

    while (sym != 0 && input_remaining > 0 && !r.at_end) {
        // Read the next symbol in the current mode.
        if (flag_mode) {
            if (r.read(1)) {
                sym = static_cast<int16_t>(r.read(static_cast<int>(width)));
                if (sym == 0) break;
            } else {
                sym = static_cast<int16_t>(~r.read(8) & 0xFFFF);
                if (sym == 0) break;  // only at the end of the file
            }
        } else {
            sym = static_cast<int16_t>((r.read(static_cast<int>(width)) - 256u) & 0xFFFF);
            if (sym == 0) break;
        }

        // Ring of the last 500 symbols.
        string_count -= t.ring[ring_pos];
        unsigned is_code = sym > 0;
        t.ring[ring_pos] = static_cast<uint8_t>(is_code);
        string_count += is_code;
        if (++ring_pos == LRU_RING_SIZE) ring_pos = 0;

        // Expand and output.
        unsigned char first;
        if (sym <= 0) {
            first = static_cast<unsigned char>(~sym);
            rle_put(first);
        } else if (static_cast<unsigned>(sym) > last_code) {
            first = 0xFF;
            rle_put(first);
        } else {
            unsigned n = 0;
            int v = sym;
            do {
                t.age[v] = 4;
                t.stack[n++] = t.suffix[v];
                v = t.prefix[v];
            } while (v > 0 && static_cast<unsigned>(v) <= last_code && n < LRU_MAX_CODE);
            if (v > 0) {
                // A link outside the defined codes, or a chain that never
                // ends: treated like an undefined code.
                first = 0xFF;
                rle_put(first);
            } else {
                first = static_cast<unsigned char>(~v);
                rle_put(first);
                while (n != 0) rle_put(t.stack[--n]);
            }
        }

        // Mode rule.
        unsigned want_flag = string_count < LRU_PLAIN_THRESHOLD;
        if (want_flag != flag_mode) {
            flag_mode = want_flag;
            width_limit = (1u << width) - (flag_mode ? 0u : 256u);
        }

        // Slot of the new code.
        unsigned slot;
        if (last_code == LRU_MAX_CODE) {
            slot = lru_find(&scan_pos, t.age);
        } else {
            slot = ++last_code;
            if (last_code >= width_limit) {
                width++;
                width_limit = (1u << width) - (flag_mode ? 0u : 256u);
            }
        }
        t.prefix[slot] = static_cast<int16_t>(prev);
        t.suffix[slot] = first;
        t.age[slot] = 2;
        prev = sym;

        progress_step(&progress, input_remaining);
    }

    lru_bit_buffer = static_cast<int16_t>(r.buffer);
    lru_bits_left = static_cast<uint8_t>(r.left);
    progress_end(&progress);
    return crc16;
}
