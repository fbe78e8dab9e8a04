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
    // lru_prefix and lru_suffix of a code in one word: the prefix symbol in
    // the low 16 bits, the suffix byte above them.
    uint32_t node[LRU_SLOTS];
    uint8_t age[LRU_SLOTS + 8];  // 8 more for find_lru_code_fast
    uint8_t stack[LRU_SLOTS];
    uint8_t ring[LRU_RING_SIZE];
};

// CRC-16 over a run of bytes, eight at a time: lru_crc_tables[k][x] is what a
// byte x followed by k zero bytes leaves in a register of 0 (table 0 is
// `crc16_table`). The result is that of one `crc16_table` step per byte.
uint16_t lru_crc_tables[8][256];
bool lru_crc_ready;

void lru_crc_init() {
    for (int x = 0; x < 256; x++) lru_crc_tables[0][x] = crc16_table[x];
    for (int k = 1; k < 8; k++)
        for (int x = 0; x < 256; x++) {
            unsigned v = lru_crc_tables[k - 1][x];
            lru_crc_tables[k][x] = static_cast<uint16_t>((v >> 8) ^ crc16_table[v & 0xFF]);
        }
    lru_crc_ready = true;
}

unsigned lru_crc_run(unsigned c, const unsigned char* q, const unsigned char* end) {
    const uint16_t(*t)[256] = lru_crc_tables;
    while (end - q >= 8) {
        c = t[7][(c ^ q[0]) & 0xFF] ^ t[6][((c >> 8) ^ q[1]) & 0xFF] ^ t[5][q[2]] ^ t[4][q[3]] ^
            t[3][q[4]] ^ t[2][q[5]] ^ t[1][q[6]] ^ t[0][q[7]];
        q += 8;
    }
    for (; q != end; q++) c = crc16_table[(c ^ *q) & 0xFF] ^ (c >> 8);
    return c;
}

// The output path of the decoder: the run-length stage and the byte sink of
// Parts 3.2 and 3.1 with their state in registers. Bytes are stored straight
// into `out_file`'s buffer through a window that is open while the buffer is
// being filled at its end (wcount == wmark, as `bf_putc`'s fast path would
// store them); the CRC of the window's bytes is folded in when the window is
// closed. Anything else (a full buffer, a file in another state) takes the
// byte through `bf_putc` itself. The effect on `out_file`, `crc16`,
// `rle_escaped` and `rle_last` is exactly that of `rle_put` and `emit_byte`.
struct LruOut {
    unsigned char* p;      // next byte of the window
    unsigned char* limit;  // end of the window
    unsigned char* start;  // first byte of the window not yet in the CRC
    unsigned crc;
    unsigned escaped;
    unsigned char last;

    inline void open() {
        BufferedFile* f = &out_file;
        if (f->wcount != 0 && f->wcount == f->wmark) {
            p = start = f->end - f->wcount;
            limit = f->end;
        } else {
            p = start = limit = nullptr;
        }
    }

    inline void close() {
        crc = lru_crc_run(crc, start, p);
        start = p;
        if (limit) out_file.wcount = out_file.wmark = static_cast<uint16_t>(limit - p);
    }

    __attribute__((noinline)) void put_slow(unsigned char b) {
        close();
        crc = crc16_update(static_cast<uint16_t>(crc), b);
        bf_putc(b, &out_file);
        open();
    }

    inline void put(unsigned char b) {
        if (p != limit) *p++ = b;
        else put_slow(b);
    }

    inline void rle(unsigned char b) {
        if (escaped) {
            escaped = 0;
            if (b == 0) {
                put(0x90);
            } else {
                for (unsigned n = b - 1u; n != 0; n--) put(last);
            }
        } else if (b == 0x90) {
            escaped = 1;
        } else {
            last = b;
            put(b);
        }
    }
};

}  // namespace

uint16_t read_bits(uint8_t n) {
    LruReader r = {lru_bit_buffer, lru_bits_left, 0};
    unsigned v = r.read(n);
    lru_bit_buffer = static_cast<int16_t>(r.buffer);
    lru_bits_left = static_cast<uint8_t>(r.left);
    return static_cast<uint16_t>(v);
}

uint16_t lru_lzw_decode(int32_t compressed_size) {
    if (!lru_crc_ready) lru_crc_init();
    LruTables t;  // automatic storage; only the ring is cleared
    for (int i = 0; i < LRU_RING_SIZE; i++) t.ring[i] = 0;
    // The padding behind the ages, which the eight-slot scan loads but
    // never uses, is cleared too, so that nothing undefined is read.
    for (int i = LRU_SLOTS; i < LRU_SLOTS + 8; i++) t.age[i] = 0;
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
    LruOut o;
    o.crc = 0;
    o.escaped = 0;  // rle_escaped is cleared before the first byte
    o.last = rle_last;
    o.open();
    if (sym != 0) o.rle(static_cast<unsigned char>(~sym));
    int prev = sym;

    while (sym != 0 && input_remaining > 0 && !r.at_end) {
        // Read the next symbol in the current mode.
        if (flag_mode) {
            unsigned is_code_flag = r.read(1);
            unsigned v = r.read(is_code_flag ? static_cast<int>(width) : 8);
            sym = static_cast<int16_t>((is_code_flag ? v : ~v) & 0xFFFF);
        } else {
            sym = static_cast<int16_t>((r.read(static_cast<int>(width)) - 256u) & 0xFFFF);
        }
        if (sym == 0) break;  // the end code (as a literal only at the end of the file)

        // Ring of the last 500 symbols.
        string_count -= t.ring[ring_pos];
        unsigned is_code = sym > 0;
        t.ring[ring_pos] = static_cast<uint8_t>(is_code);
        string_count += is_code;
        if (++ring_pos == LRU_RING_SIZE) ring_pos = 0;

        // Expand and output: walk the chain to its literal. A literal symbol
        // walks no link; an undefined code (above lru_last_code) stops at
        // once and, like a chain that meets an undefined or out-of-range
        // link or runs 7935 links, is emitted as the single byte 0xFF.
        unsigned char first;
        unsigned n = 0;
        int v = sym;
        while (static_cast<unsigned>(v - 1) < last_code && n < LRU_MAX_CODE) {  // 1 <= v <= last_code
            uint32_t node = t.node[v];
            t.age[v] = 4;
            t.stack[n++] = static_cast<uint8_t>(node >> 16);
            v = static_cast<int16_t>(node & 0xFFFF);
        }
        if (v > 0) {
            first = 0xFF;
            o.rle(first);
        } else {
            first = static_cast<unsigned char>(~v);
            o.rle(first);
            while (n != 0) o.rle(t.stack[--n]);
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
            slot = find_lru_code_fast(&scan_pos, t.age);
        } else {
            slot = ++last_code;
            if (last_code >= width_limit) {
                width++;
                width_limit = (1u << width) - (flag_mode ? 0u : 256u);
            }
        }
        t.node[slot] = (static_cast<uint32_t>(prev) & 0xFFFF) | static_cast<uint32_t>(first) << 16;
        t.age[slot] = 2;
        prev = sym;

        progress_step(&progress, input_remaining);
    }

    o.close();
    crc16 = static_cast<uint16_t>(o.crc);
    rle_escaped = static_cast<uint16_t>(o.escaped);
    rle_last = o.last;
    lru_bit_buffer = static_cast<int16_t>(r.buffer);
    lru_bits_left = static_cast<uint8_t>(r.left);
    progress_end(&progress);
    return crc16;
}
