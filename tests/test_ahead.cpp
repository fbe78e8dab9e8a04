// The look-ahead parse of the LZW encoders (packing types 8, 9 and 10): its
// entry data decodes back exactly on a table of inputs (empty, one byte,
// runs, random bytes, text, more than 1 MB with type 10's slots reused),
// and it makes text smaller than the greedy parse does. For type 10 the
// round trip is the proof that the encoder's model of the decoder (ages,
// slot choice, widths, modes) stayed exact while it looked ahead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/lru_encode.h"
#include "encode/pack.h"
#include "encode/rle_encode.h"
#include "tests/harness.h"

namespace {

uint32_t ahead_seed = 2024;
unsigned ahead_rand() { return test_rand(&ahead_seed); }
Bytes noise(size_t n) { return test_noise(n, &ahead_seed); }

Bytes words(size_t n) {
    static const char* w[] = {"the ", "archive ", "entry ", "holds ", "a ", "file ", "of ", "bytes ",
                              "and ", "its ", "name, ", "date ", "time\n", "packed ", "in ", "codes ",
                              "string ", "prefix ", "suffix ", "table ", "width ", "    ", "{\n", "}\n"};
    std::string s;
    while (s.size() < n) {
        s += w[ahead_rand() % (sizeof w / sizeof w[0])];
        if (ahead_rand() % 50 == 0) s += std::to_string(ahead_rand());
    }
    s.resize(n);
    return bytes_of(s);
}

// Text as it mostly is: lines that come back, some with a number in them.
Bytes lines(size_t n) {
    std::vector<std::string> pool;
    for (int i = 0; i < 300; i++) pool.push_back(text_of(words(20 + ahead_rand() % 50)) + "\n");
    std::string s;
    while (s.size() < n) {
        std::string l = pool[ahead_rand() % pool.size()];
        if (ahead_rand() % 4 == 0) l.insert(ahead_rand() % l.size(), std::to_string(ahead_rand() % 1000));
        s += l;
    }
    s.resize(n);
    return bytes_of(s);
}

struct AheadInput {
    const char* what;
    Bytes data;
};

std::vector<AheadInput> ahead_inputs() {
    Bytes all;
    for (int i = 0; i < 256; i++) all.push_back(static_cast<unsigned char>(i));
    Bytes mixed = noise(20000) + words(60000) + Bytes(3000, 0x90) + Bytes(5000, 'z') + noise(7000) + words(40000);
    Bytes pairs;
    for (int i = 0; i < 40000; i++) pairs.push_back(static_cast<unsigned char>("ab"[ahead_rand() & 1]));
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"one 0x90", {0x90}},
        {"two bytes", bytes_of("ab")},
        {"a short repeat", bytes_of("abababababababab")},
        {"every byte value", all + all + all},
        {"a long run", Bytes(200000, 'x')},
        {"a run of 0x90", Bytes(70000, 0x90)},
        {"two letters at random", pairs},
        {"random bytes", noise(100000)},
        {"words", words(300000)},
        {"lines", lines(300000)},
        {"text, runs and noise", mixed},
    };
}

}  // namespace

TEST(AheadRoundTrip, EveryLzwTypeOnATableOfInputs) {
    struct Way { int type, width; } ways[] = {{8, 9}, {8, 12}, {8, 13}, {9, 13}, {10, 12}};
    for (const AheadInput& in : ahead_inputs()) {
        for (const Way& w : ways) {
            Bytes packed = pack_data(w.type, in.data, w.width, PACK_AHEAD);
            DecodeRun r = decode_in_process(w.type, packed, static_cast<uint32_t>(packed.size()));
            EXPECT_EQ(r.output.size(), in.data.size()) << in.what << ", type " << w.type << "/" << w.width;
            EXPECT_TRUE(r.output == in.data) << in.what << ", type " << w.type << "/" << w.width;
            EXPECT_EQ(r.crc, crc16_of(in.data)) << in.what << ", type " << w.type << "/" << w.width;
        }
    }
}

TEST(AheadRoundTrip, Type10WithItsSlotsReused) {
    // More than 1 MB of text and noise: the table fills and its slots are
    // taken again many times over, in both modes.
    Bytes data = words(900000) + noise(150000) + words(400000);
    LruEncodeStats st;
    Bytes packed = lru_encode(rle_encode(data), &st, true);
    EXPECT_GT(st.reuses, 100000u);
    EXPECT_GT(st.mode_switches, 0u);
    DecodeRun r = decode_in_process(10, packed, static_cast<uint32_t>(packed.size()));
    EXPECT_EQ(r.output.size(), data.size());
    EXPECT_TRUE(r.output == data);
    EXPECT_EQ(r.crc, crc16_of(data));
}

TEST(AheadParse, TextComesOutSmallerThanGreedy) {
    Bytes text = lines(400000);
    for (int type : {8, 9, 10}) {
        size_t greedy = pack_data(type, text, 12, PACK_GREEDY).size();
        size_t ahead = pack_data(type, text, 12, PACK_AHEAD).size();
        EXPECT_LT(ahead, greedy - greedy / 25) << "type " << type << ": " << ahead << " against " << greedy;
    }
}
