// The encoders' fast parts against their plain statements: the string
// table against a map from keys to codes with the same rules (a key stands
// for the first code entered under it until that code is taken out).
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "encode/code_table.h"
#include "tests/harness.h"

namespace {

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
            ASSERT_EQ(ct_find(t.get(), k), want) << round;
            if (k >= CT_PAIR_KEYS) ASSERT_EQ(ct_code_plain(t.get(), k), want) << round;
        }
    }
}

}  // namespace
