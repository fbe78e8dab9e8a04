// Packing types 8 and 9: the decoder on hand-made code streams (group
// packing, clear codes, width changes, short and damaged streams), and round
// trips through the encoders and the decoder.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "decode/lzw.h"
#include "encode/pack.h"
#include "tests/harness.h"

namespace {

// Packs codes as the decoder reads them: groups of `width` bytes holding up
// to eight codes, least significant bit first. A group ends when it is full,
// when `end_group` is called (after a clear code, at a width change) or, as
// a short group, at `finish`.
struct CodePacker {
    Bytes out;
    int width = 9;
    std::vector<int> group;

    void put(int code) {
        group.push_back(code);
        if (group.size() == 8) end_group();
    }
    void put_all(const std::vector<int>& codes) {
        for (int c : codes) put(c);
    }
    void emit(size_t nbytes) {
        Bytes g(width, 0);
        for (size_t j = 0; j < group.size(); j++)
            for (int b = 0; b < width; b++)
                if (group[j] >> b & 1) g[(j * width + b) / 8] |= 1 << ((j * width + b) % 8);
        out.insert(out.end(), g.begin(), g.begin() + nbytes);
        group.clear();
    }
    void end_group() {
        if (!group.empty()) emit(width);
    }
    void set_width(int w) {
        end_group();
        width = w;
    }
    Bytes finish() {
        if (!group.empty()) emit((group.size() * width + 7) / 8);
        return out;
    }
};

const std::string placeholder = ".....\b\b\b\b\b";

DecodeRun decode_all(int type, const Bytes& data) {
    return decode_in_process(type, data, static_cast<uint32_t>(data.size()));
}

}  // namespace

TEST(LzwDecode, WorkedExamples) {
    struct Case { Bytes data; Bytes expected; } cases[] = {
        {{0x41, 0x84, 0x04, 0x1C, 0x08}, bytes_of("ABABABA")},
        {{0x61, 0x02, 0x0A, 0x1C, 0x08}, Bytes(10, 0x61)},
    };
    for (const Case& c : cases) {
        DecodeRun r = decode_all(9, c.data);
        EXPECT_EQ(r.output, c.expected);
        EXPECT_EQ(r.crc, crc16_of(c.expected));
        EXPECT_EQ(text_of(r.console), placeholder);
        EXPECT_EQ(r.input_position, 5);
    }
}

TEST(LzwDecode, WidthLimitAboveThirteenIsRefused) {
    for (int limit : {14, 255}) {
        Bytes data = {static_cast<unsigned char>(limit), 0x41, 0x84, 0x04, 0x1C, 0x08};
        DecodeRun r = decode_all(8, data);
        // The decoder prints nothing, not even the placeholder: the message
        // is the caller's.
        EXPECT_EQ(r.result, DECODE_TOO_MANY_BITS);
        EXPECT_TRUE(r.console.empty());
        EXPECT_TRUE(r.output.empty());
        EXPECT_EQ(r.crc, 0);
        EXPECT_EQ(r.input_position, 1);
    }
}

TEST(LzwDecode, EntriesTooShortForACode) {
    struct Case { int type; Bytes data; int32_t position; } cases[] = {
        {8, {}, 0}, {8, {12}, 1}, {9, {}, 0}, {9, {0x41}, 1}, {8, {12, 0x41}, 2},
    };
    for (const Case& c : cases) {
        DecodeRun r = decode_all(c.type, c.data);
        EXPECT_EQ(text_of(r.console), placeholder);
        EXPECT_TRUE(r.output.empty());
        EXPECT_EQ(r.crc, 0);
        EXPECT_EQ(r.input_position, c.position);
    }
}

TEST(LzwDecode, NeverReadsPastTheEntry) {
    Bytes data = {0x41, 0x84, 0x04, 0x1C, 0x08};
    Bytes file = data + bytes_of("NEXT HEADER BYTES");
    for (uint32_t size = 0; size <= data.size(); size++) {
        DecodeRun r = decode_in_process(9, file, size);
        EXPECT_EQ(r.input_position, static_cast<int32_t>(size));
    }
    // A size of 2^31 or more is a size like any other: the decoder takes
    // codes up to the end of the file, and no cell is due that early.
    DecodeRun r = decode_in_process(9, file, 0x80000000u);
    EXPECT_EQ(text_of(Bytes(r.output.begin(), r.output.begin() + 7)), "ABABABA");
    EXPECT_EQ(text_of(r.console), placeholder);
    EXPECT_EQ(r.input_position, static_cast<int32_t>(file.size()));
}

TEST(LzwDecode, ClearCodes) {
    // Mid-group: the five slots behind the clear hold codes that must not be
    // read. After the clear the first new entry that counts is 257.
    CodePacker mid;
    mid.put_all({65, 66, 256, 65, 65, 65, 65, 65});
    mid.put_all({67, 68, 257});
    EXPECT_EQ(text_of(decode_all(9, mid.finish()).output), "ABCDCD");

    // Last code of the stream: nothing more is written.
    CodePacker last;
    last.put_all({65, 66, 256});
    DecodeRun r = decode_all(9, last.finish());
    EXPECT_EQ(text_of(r.output), "AB");
    EXPECT_EQ(r.crc, crc16_of(bytes_of("AB")));

    // A second clear right behind the first reads as a code not in the
    // table: the string before the clears once more, plus its first byte.
    CodePacker twice;
    twice.put_all({65, 66, 256});
    twice.end_group();
    twice.put_all({256, 67});
    EXPECT_EQ(text_of(decode_all(9, twice.finish()).output), "ABBBC");
}

TEST(LzwDecode, EntriesReassignedAfterAClear) {
    // After the clear, 258 stands for the previous string "C" and its first
    // byte, and becomes the prefix of the new 257 while 258 still holds its
    // old string "BA". Once 258 is assigned again, as "AB", 257 follows it:
    // the same code reads "BAA", then "ABA".
    CodePacker p;
    p.put_all({65, 66, 257, 67, 256});
    p.end_group();
    p.put_all({258, 65, 257, 257});
    EXPECT_EQ(text_of(decode_all(9, p.finish()).output), "A" "B" "AB" "C" "CC" "A" "BAA" "ABA");
}

TEST(LzwDecode, ShortLastGroups) {
    CodePacker p;
    p.put_all({65, 66, 67, 68, 69, 70, 71, 72});
    Bytes full = p.finish();
    struct Case { Bytes tail; std::string expected; } cases[] = {
        {{0x49}, "ABCDEFGH"},              // one byte holds no code
        {{0x49, 0x00}, "ABCDEFGHI"},       // two bytes hold one
        {{0x49, 0x94, 0x00}, "ABCDEFGHIJ"},
    };
    for (const Case& c : cases) {
        DecodeRun r = decode_all(9, full + c.tail);
        EXPECT_EQ(text_of(r.output), c.expected);
        EXPECT_EQ(r.input_position, static_cast<int32_t>(full.size() + c.tail.size()));
    }
}

TEST(LzwDecode, WidthLimits) {
    // Entry 257 is AB unless the limit leaves no room for entries; then 257
    // is a code not in the table and repeats the last string.
    struct Case { int limit; std::string expected; } cases[] = {
        {12, "ABAB"}, {13, "ABAB"}, {8, "ABBB"}, {0, "ABBB"},
    };
    for (const Case& c : cases) {
        CodePacker p;
        p.put_all({65, 66, 257});
        Bytes data = Bytes{static_cast<unsigned char>(c.limit)} + p.finish();
        EXPECT_EQ(text_of(decode_all(8, data).output), c.expected) << c.limit;
    }
}

TEST(LzwDecode, WidthLimitNineGoesOnAtTenBits) {
    // 256 codes at 9 bits assign entries 257 to 511; the rest is read 10
    // bits wide and assigns nothing, so 512 and up repeat the last string.
    CodePacker p;
    p.put(65);
    for (int i = 0; i < 255; i++) p.put(66);
    p.set_width(10);
    p.put_all({257, 511, 512, 511});
    Bytes data = Bytes{9} + p.finish();
    std::string expected = "A" + std::string(255, 'B') + "AB" + "BB" + "BBB" + "BB";
    EXPECT_EQ(text_of(decode_all(8, data).output), expected);
}

TEST(LzwDecode, WidthGrowsOnGroupBoundaries) {
    // 256 codes at 9 bits, 512 at 10: the entries grow AAA... one byte at a
    // time, so code 256 + k stands for k + 1 bytes 'A'.
    CodePacker p;
    std::string expected;
    p.put(65);
    expected += "A";
    for (int k = 1; k < 768; k++) {
        if (k == 256) p.set_width(10);
        p.put(256 + k);
        expected += std::string(k + 1, 'A');
    }
    p.set_width(11);
    p.put_all({1023, 1024});
    expected += std::string(768, 'A') + std::string(769, 'A');
    DecodeRun r = decode_all(9, p.finish());
    EXPECT_EQ(r.output.size(), expected.size());
    EXPECT_TRUE(text_of(r.output) == expected);
}

TEST(LzwDecode, DamagedStreams) {
    // 300 lies beyond the table: it repeats "A" plus its first byte and
    // becomes the previous code, so the next one beyond the table has no
    // string to stand on: a zero byte and the first byte, then the end.
    CodePacker beyond;
    beyond.put_all({65, 300, 400, 66, 67});
    DecodeRun r = decode_all(9, beyond.finish());
    EXPECT_EQ(r.output, (bytes_of("AAA") + Bytes{0x00, 'A'}));

    // Chains into entries never assigned, and a chain that links to itself,
    // outgrow any string: decoding stops there and the CRC shows the damage.
    struct Case { std::vector<int> codes; std::string expected; } cases[] = {
        {{65, 259, 66, 258, 67}, "AAAB"},  // 258's prefix, 259, never assigned
        {{65, 258, 66, 258, 67}, "AAAB"},  // 258's prefix is 258 itself
    };
    for (const Case& c : cases) {
        CodePacker p;
        p.put_all(c.codes);
        r = decode_all(9, p.finish());
        EXPECT_EQ(text_of(r.output), c.expected);
        EXPECT_NE(r.crc, crc16_of(bytes_of(c.expected + "C")));
        EXPECT_EQ(text_of(r.console), placeholder);
    }
}

namespace {

Bytes pseudo_random(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<unsigned char>(seed >> 16);
    }
    return b;
}

// Text-like data over a small alphabet with long repeats: it fills the
// table quickly and keeps the encoder clearing it.
Bytes words(size_t n, uint32_t seed) {
    static const char* vocabulary[] = {"the ", "archive ", "entry ", "code ", "table ", "group ",
                                       "width ", "clear ", "\x90", "stream ", "\n"};
    Bytes b;
    while (b.size() < n) {
        seed = seed * 1103515245u + 12345u;
        const char* w = vocabulary[(seed >> 16) % 11];
        b.insert(b.end(), w, w + strlen(w));
        if ((seed >> 8) % 7 == 0) b.push_back(static_cast<unsigned char>(seed >> 24));
    }
    b.resize(n);
    return b;
}

}  // namespace

TEST(LzwRoundTrip, BothTypesOnAssortedData) {
    Bytes all_values(256);
    for (int i = 0; i < 256; i++) all_values[i] = static_cast<unsigned char>(i);
    Bytes runs;
    for (int i = 0; i < 40; i++) runs.insert(runs.end(), 1 + i * 97, static_cast<unsigned char>(i * 37));
    struct Case { const char* name; Bytes data; } cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"one 0x90", {0x90}},
        {"all values", all_values},
        {"long run", Bytes(200000, 'z')},
        {"runs", runs},
        {"0x90 heavy", Bytes(3000, 0x90) + pseudo_random(2000, 1) + Bytes(700, 0x90)},
        {"random", pseudo_random(70000, 7)},
        {"words", words(400000, 3)},
        {"words then random", words(60000, 5) + pseudo_random(60000, 9) + words(60000, 11)},
    };
    for (const Case& c : cases) {
        for (int type : {8, 9}) {
            Bytes packed = pack_data(type, c.data, 12);
            DecodeRun r = decode_in_process(type, packed, static_cast<uint32_t>(packed.size()));
            EXPECT_TRUE(r.output == c.data) << c.name << " type " << type << ": " << r.output.size()
                                            << " of " << c.data.size() << " bytes";
            EXPECT_EQ(r.crc, crc16_of(c.data)) << c.name << " type " << type;
            EXPECT_EQ(r.input_position, static_cast<int32_t>(packed.size()));
        }
    }
}

TEST(LzwRoundTrip, OutputBufferSmallerThanTheStrings) {
    // Strings of up to thousands of bytes meet a 61-byte output buffer: most
    // of them straddle a flush.
    Bytes data = Bytes(300000, 'q') + words(50000, 2);
    for (int type : {8, 9}) {
        Bytes packed = pack_data(type, data, 13);
        DecodeRun r = decode_in_process(type, packed, static_cast<uint32_t>(packed.size()), 61);
        EXPECT_TRUE(r.output == data) << "type " << type;
        EXPECT_EQ(r.crc, crc16_of(data));
    }
}

TEST(LzwRoundTrip, EveryWidthLimitOfTypeEight) {
    Bytes data = words(150000, 21) + pseudo_random(30000, 4);
    for (int limit = 9; limit <= 13; limit++) {
        Bytes packed = pack_data(8, data, limit);
        ASSERT_EQ(packed[0], limit);
        DecodeRun r = decode_in_process(8, packed, static_cast<uint32_t>(packed.size()));
        EXPECT_TRUE(r.output == data) << "limit " << limit;
    }
}

TEST(LzwRoundTrip, CompressesAndDrawsEveryCell) {
    Bytes data = words(300000, 8);
    Bytes packed = pack_data(9, data, 12);
    EXPECT_LT(packed.size(), data.size() / 3);
    DecodeRun r = decode_in_process(9, packed, static_cast<uint32_t>(packed.size()));
    std::string cells;
    for (int i = 0; i < 5; i++) cells += "\xDD\b\xDB";
    EXPECT_EQ(text_of(r.console), placeholder + cells + "\b\b\b\b\b");
}
