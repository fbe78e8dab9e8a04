// The encoders' fast parts against their plain statements: the run-length
// encoder's eight-byte path against its byte path, the string table
// against a map from keys to codes with the same rules (a key stands for
// the first code entered under it until that code is taken out), and the
// look-ahead's search of a path against a loop.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "encode/code_table.h"
#include "encode/lru_encode.h"
#include "encode/rle_encode.h"
#include "tests/harness.h"

namespace {

// Both paths over the same blocks; the stream and the run held back agree.
void expect_rle_paths_agree(const Bytes& data, size_t block, const char* what) {
    RleEncoder fast, plain;
    rle_begin(&fast);
    rle_begin(&plain);
    Bytes a(2 * block + 3), b(2 * block + 3);
    for (size_t at = 0; at < data.size(); at += block) {
        size_t n = data.size() - at < block ? data.size() - at : block;
        size_t na = rle_feed(&fast, data.data() + at, n, a.data());
        size_t nb = rle_feed_plain(&plain, data.data() + at, n, b.data());
        ASSERT_EQ(na, nb) << what << " block at " << at;
        ASSERT_TRUE(std::equal(a.begin(), a.begin() + na, b.begin())) << what << " block at " << at;
        ASSERT_EQ(fast.last, plain.last) << what;
        ASSERT_EQ(fast.run, plain.run) << what;
    }
}

TEST(RleEncodeParts, EightBytePathAgreesWithTheBytePath) {
    uint32_t seed = 3;
    // Runs of every length around the cuts (2, 3, 255, 256), pairs at the
    // ends of eight-byte words, 0x90 alone and in runs, a run held back
    // across blocks, and bytes from a small alphabet, where equal
    // neighbours are common.
    Bytes runs;
    for (unsigned len : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 247u, 248u, 254u, 255u, 256u, 257u, 600u})
        for (unsigned char b : Bytes{'a', 'b', 0x90, 'a'}) runs.insert(runs.end(), len, b);
    Bytes small(50000);
    for (unsigned char& b : small) b = static_cast<unsigned char>("aab\x90"[test_rand(&seed) % 4]);
    Bytes pairs;
    for (int i = 0; i < 4000; i++) {
        unsigned len = 1 + test_rand(&seed) % 3;
        unsigned char b = static_cast<unsigned char>(test_rand(&seed) % 5);
        pairs.insert(pairs.end(), len, b);
    }
    struct Case {
        const char* what;
        Bytes data;
    } cases[] = {
        {"runs", runs},
        {"small alphabet", small},
        {"short runs", pairs},
        {"noise", test_noise(20000, &seed)},
        {"zeros", Bytes(5000, 0)},
        {"0xFF after the start", Bytes(20, 0xFF)},  // the held byte starts as -1
    };
    for (const Case& c : cases)
        for (size_t block : {1u, 3u, 8u, 13u, 64u, 16384u}) expect_rle_paths_agree(c.data, block, c.what);
}

// The table and the map go through the same entries and removals; every
// key looked up (entered, removed, never seen) gets the same code from the
// table's lookups, the plain search included.
TEST(CodeTableParts, AgreesWithAMap) {
    std::unique_ptr<CodeTable> t(new CodeTable);
    ct_clear(t.get());
    std::map<uint32_t, uint32_t> model;
    std::vector<uint32_t> key_of(CT_CODES, 0);
    uint32_t seed = 11;
    auto random_key = [&seed](bool pair) {
        uint32_t prefix = pair ? test_rand(&seed) % 256 : 256 + (test_rand(&seed) * 32768u + test_rand(&seed)) % 7936;
        return prefix << 8 | test_rand(&seed) % 256;
    };
    // Few distinct keys of a code: long probe runs and many keys entered
    // twice; then spread keys.
    for (int round = 0; round < 200000; round++) {
        uint32_t code = 1 + test_rand(&seed) % (CT_CODES - 1);
        if (key_of[code] != 0) {
            ct_remove(t.get(), key_of[code], code);
            auto at = model.find(key_of[code]);
            if (at != model.end() && at->second == code) model.erase(at);
            key_of[code] = 0;
        }
        uint32_t key = round < 100000 ? (256 + test_rand(&seed) % 40) << 8 | test_rand(&seed) % 8
                                      : random_key(test_rand(&seed) % 4 == 0);
        bool entered = ct_enter(t.get(), key, code);
        ASSERT_EQ(entered, model.count(key) == 0) << round;
        if (entered) model[key] = code;
        key_of[code] = key;
        for (uint32_t k : {key, random_key(false), random_key(true), key_of[1 + test_rand(&seed) % (CT_CODES - 1)]}) {
            if (k == 0) continue;
            auto at = model.find(k);
            uint32_t want = at == model.end() ? 0 : at->second;
            if (k < CT_PAIR_KEYS) {
                ASSERT_EQ(t->pair[k], want) << round;
                continue;
            }
            ASSERT_EQ(ct_code_plain(t.get(), k), want) << round;
            ASSERT_EQ(ct_code_of(t.get(), k >> 8, static_cast<unsigned char>(k)), want) << round;
        }
    }
}

// The look-ahead's search of a path for the slot just taken, eight codes at
// a time, against the plain search: the code first, last, twice, absent,
// only past n (where the path holds stale codes), and at the end of the
// path, where the search goes on code by code.
TEST(LruPathFind, AgreesWithThePlainSearch) {
    std::vector<int16_t> path(LRU_MAX_CODE + 1);
    uint32_t seed = 5;
    for (int16_t& c : path) c = static_cast<int16_t>(test_rand(&seed) % 64);
    auto plain = [&path](size_t n, int16_t code) {
        for (size_t k = 1; k < n; k++)
            if (path[k] == code) return k;
        return n;
    };
    size_t ends[] = {0, 1, 2, 7, 8, 9, 16, 17, 40, LRU_MAX_CODE - 9, LRU_MAX_CODE - 1, LRU_MAX_CODE, LRU_MAX_CODE + 1};
    for (size_t n : ends)
        for (int16_t code = -3; code < 70; code++)
            ASSERT_EQ(lru_path_find(path.data(), n, code), plain(n, code)) << "n " << n << ", code " << code;
}

}  // namespace
