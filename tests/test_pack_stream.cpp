// The encoders fed by blocks: the entry data does not depend on how the
// input is split (single bytes, blocks across runs and across the run-length
// stage's own blocks, large blocks), with either parse (the look-ahead holds
// input back across blocks), nor on whether the front stage runs apart from
// the back one, as the packer's reading thread runs it; and it decodes back
// exactly.
#include <gtest/gtest.h>

#include <memory>

#include "encode/pack.h"
#include "tests/harness.h"

namespace {

Bytes mixed_input() {
    Bytes b;
    uint32_t seed = 7;
    for (int part = 0; b.size() < 300000; part++) {
        size_t n = 1000 + part * 777 % 9000;
        for (size_t i = 0; i < n; i++) {
            seed = seed * 1103515245u + 12345u;
            switch (part % 4) {
            case 0: b.push_back(static_cast<unsigned char>("the quick brown fox "[i % 20])); break;
            case 1: b.push_back(static_cast<unsigned char>(seed >> 16)); break;
            case 2: b.push_back(i % 300 < 280 ? 0x90 : 'x'); break;  // runs of the escape byte
            default: b.push_back(static_cast<unsigned char>(i / 256 % 3 == 0 ? 'a' : 'b')); break;
            }
        }
    }
    return b;
}

// `apart`: the caller runs the front stage with a record of its own and
// hands its output to the back stage.
Bytes pack_in_blocks(int type, const Bytes& data, int width, uint32_t seed, PackParse parse, bool apart = false) {
    Bytes out;
    PackWriter w = pack_writer_for(&out);
    std::unique_ptr<PackEncoder> e(new PackEncoder);
    pack_begin(e.get(), type, width, &w, parse);
    PackFront front;
    pack_front_begin(&front, type);
    Bytes staged;
    for (size_t at = 0; at < data.size();) {
        seed = seed * 1103515245u + 12345u;
        size_t n = seed % 4 == 0 ? 1 + seed % 3 : (seed >> 8) % 40000;  // tiny and large blocks
        if (n > data.size() - at) n = data.size() - at;
        if (apart) {
            staged.resize(2 * n + 3);
            size_t len;
            const unsigned char* q = pack_front_feed(&front, data.data() + at, n, staged.data(), &len);
            pack_back_feed(e.get(), q, len);
        } else {
            pack_feed(e.get(), data.data() + at, n);
        }
        at += n;
    }
    if (apart) {
        unsigned char tail[3];
        pack_back_feed(e.get(), tail, pack_front_end(&front, tail));
        pack_back_end(e.get());
    } else {
        pack_end(e.get());
    }
    return out;
}

TEST(PackStream, BlocksDoNotChangeTheStream) {
    Bytes data = mixed_input();
    for (PackParse parse : {PACK_GREEDY, PACK_AHEAD}) {
        for (int type : {8, 9, 10}) {
            Bytes whole = pack_data(type, data, 11, parse);
            for (uint32_t seed : {1u, 2u, 3u})
                for (bool apart : {false, true})
                    EXPECT_TRUE(pack_in_blocks(type, data, 11, seed, parse, apart) == whole)
                        << type << " " << parse << (apart ? " apart" : "");
            DecodeRun r = decode_in_process(type, whole, static_cast<uint32_t>(whole.size()));
            EXPECT_TRUE(r.output == data) << type << " " << parse;
            EXPECT_EQ(r.crc, crc16_of(data)) << type << " " << parse;
        }
        // Byte by byte, across every run boundary.
        Bytes small(data.begin(), data.begin() + 30000);
        for (int type : {8, 9, 10}) {
            Bytes out;
            PackWriter w = pack_writer_for(&out);
            std::unique_ptr<PackEncoder> e(new PackEncoder);
            pack_begin(e.get(), type, 12, &w, parse);
            for (unsigned char b : small) pack_feed(e.get(), &b, 1);
            pack_end(e.get());
            EXPECT_TRUE(out == pack_data(type, small, 12, parse)) << type << " " << parse;
        }
    }
}

}  // namespace
