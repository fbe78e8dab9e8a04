// Packing type 10: the decoder's worked examples, its bit reader and LRU
// scan, damaged streams, the progress output, and round trips through the
// encoder, in process and through the real mksfx and extractor.
#include <gtest/gtest.h>

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "decode/lru_lzw.h"
#include "decode/lru_scan.h"
#include "decode/rle.h"
#include "encode/lru_encode.h"
#include "encode/pack.h"
#include "encode/rle_encode.h"
#include "tests/harness.h"

namespace {

// Bits for hand-made streams, least significant bit first. `width` follows
// the decoder's rule while it stays in literal-flag mode: the symbol after
// the first that is read as the j-th sees j - 1 codes defined.
struct StreamBits {
    Bytes out;
    unsigned acc = 0, count = 0;
    unsigned symbols = 0;  // symbols after the first written so far

    void put(unsigned v, unsigned n) {
        for (unsigned i = 0; i < n; i++) {
            acc |= ((v >> i) & 1u) << count;
            if (++count == 8) {
                out.push_back(static_cast<unsigned char>(acc));
                acc = 0;
                count = 0;
            }
        }
    }
    unsigned width() const {
        unsigned last = symbols;  // codes defined before the next symbol
        unsigned w = 1;
        while ((1u << w) <= last) w++;
        return w;
    }
    void first(unsigned char b) { put(0, 1), put(b, 8); }
    void literal(unsigned char b) { put(0, 1), put(b, 8), symbols++; }
    void code(unsigned c) { put(1, 1), put(c, width()), symbols++; }
    void end() { put(1, 1), put(0, width()); }
    Bytes bytes() {
        Bytes b = out;
        if (count) b.push_back(static_cast<unsigned char>(acc));
        return b;
    }
};

Bytes console_of_progress(int32_t size, int half_steps) {
    Bytes c = bytes_of(".....\b\b\b\b\b");
    for (int k = 1; k <= half_steps; k++) {
        if (k & 1) {
            c.push_back(221);
            c.push_back(8);
        } else {
            c.push_back(219);
        }
    }
    for (int k = half_steps; k >= 2; k -= 2) c.push_back(8);
    (void)size;
    return c;
}

// Half steps drawn when the decoder's last progress step sees `remaining`.
int half_steps_for(int32_t size, int64_t remaining) {
    int32_t step = size / 10;
    if (step < 100) step = 100;
    int k = 0;
    while (k < 10 && static_cast<int64_t>(size) - static_cast<int64_t>(k + 1) * step >= remaining) k++;
    return k;
}

uint32_t rng_state = 12345;
unsigned rnd() { return test_rand(&rng_state); }
Bytes random_bytes(size_t n) { return test_noise(n, &rng_state); }

Bytes text_like(size_t n) {
    static const char* words[] = {"the", "archive", "extractor", "of", "a", "self", "program",
                                  "file", "DOS", "entry", "header", "code", "table", "with",
                                  "reuse", "and", "to", "in", "bytes", "is", "LZW", "width",
                                  "mode", "ring", "string", "prefix", "suffix", "age", "scan",
                                  "\n", "    ", "int", "return", "0x90", "{", "}", ";", "(", ")"};
    const size_t nw = sizeof words / sizeof words[0];
    std::string s;
    while (s.size() < n) {
        s += words[rnd() % nw];
        s += (rnd() % 7 == 0) ? ", " : " ";
        if (rnd() % 97 == 0) s += std::to_string(rnd());
    }
    s.resize(n);
    return bytes_of(s);
}

struct RoundTrip {
    Bytes packed;
    DecodeRun r;
};

RoundTrip round_trip(const Bytes& data) {
    RoundTrip t;
    t.packed = pack_data(10, data, 12);
    t.r = decode_in_process(10, t.packed, static_cast<uint32_t>(t.packed.size()));
    return t;
}

void expect_round_trip(const Bytes& data, const char* what) {
    RoundTrip t = round_trip(data);
    EXPECT_EQ(t.r.output.size(), data.size()) << what;
    EXPECT_TRUE(t.r.output == data) << what;
    EXPECT_EQ(t.r.crc, crc16_of(data)) << what;
    // The decoder takes every compressed byte, or all but a padding byte.
    EXPECT_GE(t.r.input_position, static_cast<int32_t>(t.packed.size()) - 1) << what;
    EXPECT_LE(t.r.input_position, static_cast<int32_t>(t.packed.size())) << what;
}

}  // namespace

// ---- Worked examples: short streams, their output and where the reading stops ----

TEST(LruDecode, WorkedExamples) {
    struct Case {
        Bytes in;
        uint32_t size;
        Bytes out;
        int32_t position;
    } cases[] = {
        {{0x82, 0x08, 0x1D, 0x00}, 4, {0x41, 0x42, 0x41, 0x42}, 3},
        {{0x82, 0x08, 0x1D}, 3, {0x41, 0x42}, 3},
        {{0x82, 0x08, 0x1D, 0x00}, 3, {0x41, 0x42}, 3},
        {{0x83, 0x08, 0x1D, 0x00}, 4, {0x41, 0x42, 0x41, 0x42}, 3},
        {{0x82, 0x08, 0x1D, 0x00}, 0, {0x41}, 2},
        {{0x82, 0x08, 0x1D, 0x00}, 1, {0x41}, 2},
        {{0x82, 0x08, 0x1D, 0x00}, 2, {0x41}, 2},
        {{0x82, 0x0E, 0x00}, 3, {0x41, 0xFF}, 2},
        {{0x83, 0x0E, 0x00}, 3, {0x41, 0xFF}, 2},
    };
    for (const Case& c : cases) {
        DecodeRun r = decode_in_process(10, c.in, c.size);
        EXPECT_EQ(r.output, c.out) << "size " << c.size;
        EXPECT_EQ(r.crc, crc16_of(c.out)) << "size " << c.size;
        EXPECT_EQ(r.input_position, c.position) << "size " << c.size;
    }
    EXPECT_EQ(decode_in_process(10, {0x82, 0x08, 0x1D, 0x00}, 4).crc, 0x4904);
}

TEST(LruDecode, EndOfFile) {
    // The first fetch at the end of the file: the first symbol is 0.
    for (uint32_t size : {0u, 1u, 4u, 1000u}) {
        DecodeRun r = decode_in_process(10, {}, size);
        EXPECT_TRUE(r.output.empty());
        EXPECT_EQ(r.crc, 0);
    }
    // The second fetch at the end of the file: the literal's last bit reads
    // as one (0x41 | 0x80) and the entry ends after that symbol, though the
    // header claims a gigabyte.
    DecodeRun r = decode_in_process(10, {0x82}, 1000000000u);
    EXPECT_EQ(r.output, Bytes({0xC1}));
    // Entry data that ends inside the stream after some symbols: the
    // symbol in hand is finished and the entry ends, output stays small.
    Bytes packed = pack_data(10, text_like(20000), 12);
    packed.resize(packed.size() / 2);
    DecodeRun cut = decode_in_process(10, packed, 0x7FFFFFFFu);
    EXPECT_LT(cut.output.size(), 40000u);
    EXPECT_EQ(cut.input_position, static_cast<int32_t>(packed.size()));
}

TEST(LruDecode, SizesOf2To31AndMore) {
    // Sizes that are negative as signed 32-bit values decode like any other,
    // up to the end code; a tenth of them is never consumed, so no cell.
    for (uint32_t size : {0x80000000u, 0x80000001u, 0xFFFFFFFFu}) {
        DecodeRun r = decode_in_process(10, {0x82, 0x08, 0x1D, 0x00}, size);
        EXPECT_EQ(r.output, Bytes({0x41, 0x42, 0x41, 0x42}));
        EXPECT_EQ(r.console, bytes_of(".....\b\b\b\b\b"));
        EXPECT_EQ(r.input_position, 3);
    }
}

TEST(LruDecode, ReadBits) {
    LruReader r = {0x5A, 8, 0, nullptr};  // 0101 1010
    EXPECT_EQ(lru_read_bits_slow(&r, 3), 2u);
    EXPECT_EQ(r.bit_buffer, 0x0B);
    EXPECT_EQ(r.bits_left, 5);
    EXPECT_EQ(lru_read_bits_slow(&r, 5), 0x0Bu);
    EXPECT_EQ(r.bits_left, 0);
    // Sixteen one bits stay ones when shifted.
    r = {-1, 8, 0, nullptr};
    EXPECT_EQ(lru_read_bits_slow(&r, 5), 0x1Fu);
    EXPECT_EQ(r.bit_buffer, -1);
    EXPECT_EQ(r.bits_left, 3);
}

TEST(LruDecode, PlainModeValuesAndModeSwitch) {
    // 375 codes among the last 500 symbols switch to plain mode; a stream
    // that repeats a short string gets there, and the round trip holds.
    Bytes data;
    for (int i = 0; i < 20000; i++) data.push_back(static_cast<unsigned char>("abcab"[i % 5]));
    LruEncodeStats st;
    Bytes packed = lru_encode(rle_encode(data), &st);
    EXPECT_GE(st.mode_switches, 1u);
    DecodeRun r = decode_in_process(10, packed, static_cast<uint32_t>(packed.size()));
    EXPECT_TRUE(r.output == data);
}

// ---- find_lru_code ----

TEST(LruScan, StopsAtFirstAgeOne) {
    std::vector<uint8_t> ages(LRU_SLOTS, 3);
    ages[2] = 2;
    ages[3] = 1;
    ages[4] = 1;
    uint16_t pos = 1;
    EXPECT_EQ(find_lru_code(&pos, ages.data()), 3);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(ages[2], 1);
    EXPECT_EQ(ages[3], 0);
    EXPECT_EQ(ages[4], 1);
    EXPECT_EQ(ages[5], 3);
    // The next scan starts after slot 3; wraps from 7935 to 1.
    EXPECT_EQ(find_lru_code(&pos, ages.data()), 4);
    EXPECT_EQ(pos, 4);
    std::vector<uint8_t> wrap(LRU_SLOTS, 2);
    wrap[1] = 1;
    pos = LRU_MAX_CODE;
    EXPECT_EQ(find_lru_code(&pos, wrap.data()), 1);
    EXPECT_EQ(pos, 1);
}

TEST(LruScan, FullTurnWhenNoAgeIsOne) {
    std::vector<uint8_t> ages(LRU_SLOTS, 4);
    ages[50] = 2;
    ages[100] = 2;
    ages[200] = 3;
    uint16_t pos = 60;
    EXPECT_EQ(find_lru_code(&pos, ages.data()), 100);
    EXPECT_EQ(pos, 60);
    for (int i = 1; i <= LRU_MAX_CODE; i++) {
        uint8_t want = i == 50 || i == 100 ? 1 : i == 200 ? 2 : 3;
        ASSERT_EQ(ages[i], want) << i;
    }
    // Scanning from 120, the first slot of age 1 after it is 50 (wrapping).
    pos = 120;
    EXPECT_EQ(find_lru_code(&pos, ages.data()), 50);
    EXPECT_EQ(pos, 50);
}

TEST(LruScan, FastScanAgreesWithTheStepByStepScan) {
    // Ages of 1 to 4 (every age is at least 1 when a scan begins), sparse
    // and dense age-1 slots, and tables with none (a full turn).
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> a(LRU_SLOTS + 8, 0), b;
        unsigned ones_every = round % 3 == 0 ? 0 : 1 + rnd() % (round % 3 == 1 ? 8 : 3000);
        for (int i = 1; i <= LRU_MAX_CODE; i++) {
            a[i] = static_cast<uint8_t>(2 + rnd() % 3);
            if (ones_every && rnd() % ones_every == 0) a[i] = 1;
        }
        b = a;
        uint16_t pa = static_cast<uint16_t>(1 + rnd() % LRU_MAX_CODE), pb = pa;
        for (int k = 0; k < 4; k++) {
            uint16_t ra = find_lru_code(&pa, a.data());
            uint16_t rb = find_lru_code_fast(&pb, b.data());
            ASSERT_EQ(ra, rb) << round;
            ASSERT_EQ(pa, pb) << round;
            ASSERT_TRUE(a == b) << round;
            a[ra] = b[rb] = 2;  // redefined, as the decoder does
        }
    }
}

// The accelerator's scan without stores against find_lru_code, through the
// life of a table: every code defined while the table grows, then strings
// used (their chains aged 4) and codes redefined in the slots the scans
// pick, with long quiet stretches that make full turns.
TEST(LruScan, StampsPickTheSlotsTheAgesPick) {
    for (int round = 0; round < 40; round++) {
        std::vector<uint8_t> ages(LRU_SLOTS, 0);
        std::vector<uint16_t> stamps(LRU_SLOTS, 0);
        uint16_t scan_pos = 1;
        LruScan scan;
        lru_scan_begin(&scan, 1);
        for (int code = 1; code <= LRU_MAX_CODE; code++) {
            ages[code] = LRU_AGE_DEFINED;
            stamps[code] = lru_stamp_defined(&scan);
        }
        unsigned busy = 1 + rnd() % 40;
        for (int step = 0; step < 30000; step++) {
            unsigned uses = rnd() % 100 < 2 ? 0 : rnd() % busy;
            for (unsigned k = 0; k < uses; k++) {
                unsigned code = 1 + rnd() % (rnd() % 4 == 0 ? LRU_MAX_CODE : 300);
                ages[code] = LRU_AGE_USED;
                stamps[code] = lru_stamp_used(&scan);
            }
            unsigned want = find_lru_code(&scan_pos, ages.data());
            unsigned got = lru_scan(&scan, stamps.data());
            ASSERT_EQ(got, want) << round << " " << step;
            ages[want] = LRU_AGE_DEFINED;
            stamps[got] = lru_stamp_defined(&scan);
        }
    }
}

// ---- Damaged streams: out-of-range and undefined links, cycles ----

TEST(LruDamaged, CodesAbove7935AtWidth13) {
    StreamBits s;
    Bytes want;
    s.first('a');
    want.push_back('a');
    for (int i = 0; i < 4099; i++) {
        unsigned char b = static_cast<unsigned char>('A' + i % 26);
        s.literal(b);
        want.push_back(b);
    }
    ASSERT_EQ(s.width(), 13u);
    s.code(8000);  // undefined: 0xFF, and becomes a prefix
    want.push_back(0xFF);
    s.literal('z');  // defines code 4101 = (8000, 'z')
    want.push_back('z');
    s.code(4101);  // its chain meets 8000: treated like an undefined code
    want.push_back(0xFF);
    s.code(8191);
    want.push_back(0xFF);
    s.end();
    Bytes in = s.bytes();
    DecodeRun r = decode_in_process(10, in, static_cast<uint32_t>(in.size()));
    EXPECT_TRUE(r.output == want);
    EXPECT_EQ(r.crc, crc16_of(want));
}

TEST(LruDamaged, UndefinedPrefixAndCycle) {
    StreamBits s;
    Bytes want = {'a'};
    s.first('a');
    for (int i = 0; i < 9; i++) {
        s.literal('b');  // codes 1 to 9
        want.push_back('b');
    }
    s.code(12);  // symbol 10: code 12 undefined, 0xFF; defines 10
    want.push_back(0xFF);
    s.literal('q');  // defines 11 = (12, 'q') while 12 is undefined
    want.push_back('q');
    s.code(11);  // the walk meets 12, undefined: 0xFF; defines 12 = ('q', 0xFF)
    want.push_back(0xFF);
    s.code(11);  // 12 is defined now: "q" 0xFF "q"; defines 13
    want.insert(want.end(), {'q', 0xFF, 'q'});
    s.code(12);  // "q" 0xFF; defines 14
    want.insert(want.end(), {'q', 0xFF});
    s.literal('y');  // defines 15 = (12, 'y')
    s.literal('z');  // defines 16 = ('y', 'z')
    want.insert(want.end(), {'y', 'z'});
    s.code(18);  // symbol 17: code 18 undefined, 0xFF; defines 17 = ('z', 0xFF)
    want.push_back(0xFF);
    s.literal('x');  // defines 18 = (18, 'x'): a chain that never ends
    want.push_back('x');
    s.code(18);  // stopped after 7935 links, like an undefined code: 0xFF
    want.push_back(0xFF);  // defines 19 = ('x', 0xFF)
    s.code(17);  // "z" 0xFF
    want.insert(want.end(), {'z', 0xFF});
    s.code(19);  // "x" 0xFF
    want.insert(want.end(), {'x', 0xFF});
    s.end();
    Bytes in = s.bytes();
    DecodeRun r = decode_in_process(10, in, static_cast<uint32_t>(in.size()));
    EXPECT_EQ(r.output, want);
    EXPECT_EQ(r.crc, crc16_of(want));
}

TEST(LruDamaged, FullTableOutOfRangeAndOnesAreDeterministic) {
    // A stream of all one bits: every symbol a code of all ones, many of
    // them undefined, self-referring once defined, above 7935 at width 13 in
    // literal-flag mode, then plain mode with the table full and reused.
    Bytes ones(60000, 0xFF);
    DecodeRun a = decode_in_process(10, ones, 50000);
    DecodeRun b = decode_in_process(10, ones, 50000);
    EXPECT_TRUE(a.output == b.output);
    EXPECT_EQ(a.crc, b.crc);
    EXPECT_GE(a.input_position, 50000);
    EXPECT_LE(a.input_position, 50002);
    // Random damage of a real stream, many times: no crash, same result twice.
    Bytes packed = pack_data(10, text_like(200000), 12);
    for (int round = 0; round < 20; round++) {
        Bytes bad = packed;
        for (int k = 0; k < 5; k++) bad[rnd() % bad.size()] ^= static_cast<unsigned char>(1 + rnd() % 255);
        DecodeRun x = decode_in_process(10, bad, static_cast<uint32_t>(bad.size()));
        DecodeRun y = decode_in_process(10, bad, static_cast<uint32_t>(bad.size()));
        EXPECT_TRUE(x.output == y.output);
        EXPECT_EQ(x.crc, y.crc);
    }
}

// ---- Progress output ----

TEST(LruProgress, ConsoleBytesBySize) {
    // Zero bytes decode as literals 0x00 of nine bits each and never give
    // the end code, so the decoder reads until the compressed bytes are
    // spent. For these sizes its last step sees a count of exactly 0.
    struct Case { int32_t size; int half_steps; } cases[] = {
        {50, 0}, {99, 0}, {250, 2}, {999, 9}, {12345, 10},
    };
    for (const Case& c : cases) {
        Bytes zeros(static_cast<size_t>(c.size) + 64, 0x00);
        DecodeRun r = decode_in_process(10, zeros, static_cast<uint32_t>(c.size));
        EXPECT_EQ(r.input_position, c.size);
        EXPECT_EQ(half_steps_for(c.size, 0), c.half_steps);
        EXPECT_EQ(r.console, console_of_progress(c.size, c.half_steps)) << c.size;
    }
    // Size 1000: the last symbol reads one byte beyond the entry's data
    // (count -1); all ones: codes up to the end, many of them damaged.
    for (int32_t size : {100, 1000, 3333}) {
        for (unsigned char fill : {0x00, 0xFF}) {
            Bytes in(static_cast<size_t>(size) + 64, fill);
            DecodeRun r = decode_in_process(10, in, static_cast<uint32_t>(size));
            int64_t remaining = size - r.input_position;
            EXPECT_LE(remaining, 0);
            EXPECT_EQ(r.console, console_of_progress(size, half_steps_for(size, remaining))) << size;
        }
    }
    // Encoder output of three sizes: the expectation from the compressed
    // size and the count at the decoder's last step (0, or 1 when the end
    // code needed a byte of its own).
    for (size_t n : {300u, 2500u, 60000u}) {
        Bytes packed = pack_data(10, random_bytes(n / 2) + text_like(n / 2), 12);
        int32_t size = static_cast<int32_t>(packed.size());
        DecodeRun r = decode_in_process(10, packed, static_cast<uint32_t>(size));
        Bytes a = console_of_progress(size, half_steps_for(size, 0));
        Bytes b = console_of_progress(size, half_steps_for(size, 1));
        EXPECT_TRUE(r.console == a || r.console == b) << size;
        if (size < 100) EXPECT_EQ(r.console, bytes_of(".....\b\b\b\b\b"));
    }
}

TEST(LruProgress, FullEntryOf1000OrMore) {
    Bytes ones(5000, 0xFF);
    DecodeRun r = decode_in_process(10, ones, 4000);
    Bytes want = bytes_of(".....\b\b\b\b\b");
    for (int i = 0; i < 5; i++) want.insert(want.end(), {221, 8, 219});
    want.insert(want.end(), 5, 8);
    EXPECT_EQ(r.console, want);
}

// ---- Round trips in process ----

TEST(LruRoundTrip, SmallCases) {
    expect_round_trip({}, "empty");
    expect_round_trip({0x41}, "one byte");
    expect_round_trip({0x90}, "one 0x90");
    expect_round_trip({0x00}, "one zero");
    expect_round_trip({0xFF, 0xFF}, "two 0xFF");
    Bytes all;
    for (int i = 0; i < 256; i++) all.push_back(static_cast<unsigned char>(i));
    expect_round_trip(all, "all byte values");
    Bytes all2 = all + all + all;
    expect_round_trip(all2, "all byte values thrice");
    for (size_t n = 1; n < 40; n++) {
        Bytes d(n);
        for (size_t i = 0; i < n; i++) d[i] = static_cast<unsigned char>("aab"[i % 3]);
        expect_round_trip(d, "short");
        expect_round_trip(random_bytes(n), "short random");
    }
}

TEST(LruRoundTrip, LastSymbolInTheLastByte) {
    // Streams whose last symbol would begin in the last byte: the decoder
    // stops once every byte is fetched, so the encoder adds a byte.
    for (const char* text : {"abab", "baba", "aaaa", "bbbb"}) {
        Bytes lzw_in = bytes_of(text);
        Bytes packed = lru_encode(lzw_in);
        DecodeRun r = decode_in_process(10, packed, static_cast<uint32_t>(packed.size()));
        EXPECT_EQ(r.output, lzw_in) << text;
    }
}

TEST(LruRoundTrip, SmallBuffers) {
    // Small input and output buffers: refills inside symbols and the
    // output window closing and reopening around every flush.
    Bytes data = text_like(30000) + Bytes(2000, 'z') + random_bytes(3000);
    Bytes packed = pack_data(10, data, 12);
    for (uint16_t size : {1, 2, 3, 16, 255, 4096}) {
        DecodeRun r = decode_in_process(10, packed, static_cast<uint32_t>(packed.size()), size);
        EXPECT_TRUE(r.output == data) << size;
        EXPECT_EQ(r.crc, crc16_of(data)) << size;
    }
}

TEST(LruRoundTrip, RunsAndEscapes) {
    expect_round_trip(Bytes(100000, 'x'), "long run");
    expect_round_trip(Bytes(100000, 0x90), "0x90 run");
    expect_round_trip(Bytes(3, 0x90), "three 0x90");
    Bytes d;
    for (int i = 0; i < 50000; i++) {
        unsigned r = rnd() % 6;
        if (r < 3) d.push_back(0x90);
        else if (r == 3) d.insert(d.end(), 1 + rnd() % 300, static_cast<unsigned char>(rnd()));
        else d.push_back(static_cast<unsigned char>(rnd()));
    }
    expect_round_trip(d, "0x90 heavy");
}

TEST(LruRoundTrip, TableFullWithManyReuses) {
    Bytes data = text_like(3 << 20);
    LruEncodeStats st;
    Bytes packed = lru_encode(rle_encode(data), &st);
    EXPECT_GT(st.reuses, 100000u);
    EXPECT_LT(packed.size(), data.size() / 2);
    DecodeRun r = decode_in_process(10, packed, static_cast<uint32_t>(packed.size()));
    EXPECT_EQ(r.output.size(), data.size());
    EXPECT_TRUE(r.output == data);
    EXPECT_EQ(r.crc, crc16_of(data));
}

TEST(LruRoundTrip, ManyModeSwitches) {
    Bytes data;
    for (int block = 0; block < 60; block++) {
        data = data + random_bytes(3000 + rnd() % 3000);
        data = data + text_like(15000 + rnd() % 10000);
    }
    LruEncodeStats st;
    Bytes packed = lru_encode(rle_encode(data), &st);
    EXPECT_GT(st.mode_switches, 40u);
    EXPECT_GT(st.reuses, 1000u);
    DecodeRun r = decode_in_process(10, packed, static_cast<uint32_t>(packed.size()));
    EXPECT_TRUE(r.output == data);
    EXPECT_EQ(r.crc, crc16_of(data));
}

TEST(LruRoundTrip, RandomAndMixed) {
    expect_round_trip(random_bytes(200000), "random");
    Bytes bin;
    for (unsigned i = 0; i < 300000; i++) bin.push_back(static_cast<unsigned char>((i * i) >> (i % 7)));
    expect_round_trip(bin, "arithmetic");
}

// ---- Through the real mksfx and the extractor ----

namespace {

RunResult run_program(const TempDir& dir, const std::string& name) {
    chmod(dir.file(name).c_str(), 0755);
    return run_command({dir.file(name)}, dir.path);
}

bool contains(const Bytes& hay, const std::string& needle) {
    std::string s(hay.begin(), hay.end());
    return s.find(needle) != std::string::npos;
}

size_t count_of(const Bytes& hay, const std::string& needle) {
    std::string s(hay.begin(), hay.end());
    size_t n = 0;
    for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) n++;
    return n;
}

}  // namespace

TEST(LruEndToEnd, MksfxType10AndExtract) {
    TempDir src, dst;
    Bytes text = text_like(400000);
    Bytes mixed = random_bytes(5000) + text_like(70000) + Bytes(5000, 0x90);
    Bytes small = bytes_of("hello, hello, hello world\n");
    write_file(src.file("TEXT.TXT"), text);
    write_file(src.file("MIXED.BIN"), mixed);
    write_file(src.file("SMALL.TXT"), small);
    std::string err;
    ASSERT_EQ(run_mksfx({"--target", "linux", "-t", "10", dst.file("PROG.EXE"), src.file("TEXT.TXT"), src.file("MIXED.BIN"),
                         src.file("SMALL.TXT")},
                        dst.path, &err),
              0)
        << err;
    RunResult r = run_program(dst, "PROG.EXE");
    EXPECT_EQ(count_of(r.output, "finished."), 3u) << std::string(r.output.begin(), r.output.end());
    EXPECT_FALSE(contains(r.output, "CRC mismatch"));
    EXPECT_TRUE(read_file(dst.file("TEXT.TXT")) == text);
    EXPECT_TRUE(read_file(dst.file("MIXED.BIN")) == mixed);
    EXPECT_TRUE(read_file(dst.file("SMALL.TXT")) == small);
}

TEST(LruEndToEnd, DamagedEntryReportsAndWalkGoesOn) {
    Bytes data = text_like(30000);
    Bytes packed = pack_data(10, data, 12);
    Bytes flipped = packed;
    for (size_t i = 100; i < flipped.size(); i += 997) flipped[i] ^= 0x5A;
    Bytes cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
    Bytes next = bytes_of("the entry behind\n");
    Bytes archive = arc_header(10, "FLIP.TXT", static_cast<uint32_t>(flipped.size()), 0x5A21, 0x6C2F,
                               crc16_of(data), static_cast<uint32_t>(data.size())) +
                    flipped +
                    arc_header(10, "CUT.TXT", static_cast<uint32_t>(cut.size()), 0x5A21, 0x6C2F,
                               crc16_of(data), static_cast<uint32_t>(data.size())) +
                    cut + arc_stored_entry("NEXT.TXT", next) + arc_end();
    TempDir dir;
    write_file(dir.file("DAMAGED.EXE"), make_program("DAMAGED.EXE", archive));
    RunResult r = run_program(dir, "DAMAGED.EXE");
    std::string out(r.output.begin(), r.output.end());
    EXPECT_EQ(count_of(r.output, "CRC mismatch, file damaged."), 2u) << out;
    EXPECT_EQ(count_of(r.output, "finished."), 1u) << out;
    EXPECT_TRUE(read_file(dir.file("NEXT.TXT")) == next);
    EXPECT_TRUE(file_exists_at(dir.file("FLIP.TXT")));
    EXPECT_TRUE(file_exists_at(dir.file("CUT.TXT")));
}
