// LZW encoder with code reuse for packing type 10.
//
// The encoder keeps exactly the decoder's table state (Part 3.4): the same
// ring of the last 500 symbols and mode rule, the same width growth, the same
// prefix/suffix/age arrays and, once all 7935 codes are defined, the same slot
// choice through `find_lru_code`, with the ages the decoder's walk sets (4 on
// the chain of every string emitted, 2 on each new definition). Like the
// decoder it runs one code behind the stream: the code defined from the
// symbol just emitted (the previous symbol's string followed by this
// symbol's first byte) is entered only after that symbol is emitted, so it is
// never used before the decoder has it.
//
// Lookup: a direct-indexed array maps (prefix symbol, suffix byte) to the
// code so defined. It is updated exactly when the table is: when a slot is
// reused its old key is dropped (if it still maps to that slot) and the new
// one entered. Strings are chains of such links, so a greedy longest match by
// following (current, next byte) lookups from a literal always yields a code
// whose string, as the decoder sees it at that moment, is the bytes matched;
// a code whose chain no longer reaches a literal can never be reached.
#include "encode/lru_encode.h"

#include <stddef.h>
#include <stdint.h>

#include "decode/lru_lzw.h"

namespace {

struct LruBitWriter {
    std::vector<unsigned char>* out;
    uint64_t acc = 0;
    unsigned count = 0;
    uint64_t bits = 0;  // bits written so far

    void put(unsigned value, unsigned n) {
        acc |= static_cast<uint64_t>(value) << count;
        count += n;
        bits += n;
        while (count >= 8) {
            out->push_back(static_cast<unsigned char>(acc));
            acc >>= 8;
            count -= 8;
        }
    }
    void finish() {
        if (count) out->push_back(static_cast<unsigned char>(acc));
        acc = 0;
        count = 0;
    }
};

inline size_t lru_key(int prefix, unsigned char suffix) {
    return (static_cast<size_t>(prefix + 256) << 8) | suffix;
}

}  // namespace

std::vector<unsigned char> lru_encode(const std::vector<unsigned char>& in, LruEncodeStats* stats) {
    LruEncodeStats st = {0, 0, 0};
    std::vector<unsigned char> out;
    out.reserve(in.size() / 2 + 16);
    LruBitWriter w;
    w.out = &out;

    if (in.empty()) {
        // The decoder always reads a first literal: 0x90 opens an escape in
        // the run-length stage and emits nothing; the two bytes are then
        // spent and the entry ends.
        w.put(0, 1);
        w.put(0x90, 8);
        w.finish();
        if (stats) *stats = st;
        return out;
    }

    std::vector<int16_t> prefix(LRU_SLOTS, 0);
    std::vector<unsigned char> suffix(LRU_SLOTS, 0);
    std::vector<uint8_t> age(LRU_SLOTS, 0);
    std::vector<uint16_t> dict(static_cast<size_t>(8192) << 8, 0);
    unsigned char ring[LRU_RING_SIZE] = {0};
    unsigned ring_pos = 0, string_count = 0;
    unsigned width = 1, width_limit = 2, flag_mode = 1, last_code = 0;
    uint16_t scan_pos = 1;

    // First symbol: a literal in literal-flag form, flag bit 0 (skipped).
    w.put(0, 1);
    w.put(in[0], 8);
    int prev = -static_cast<int>(in[0]) - 1;
    uint64_t last_start = 0;  // where the last symbol after the first began
    bool any_after_first = false;

    const size_t n = in.size();
    size_t pos = 1;
    while (pos < n) {
        // Greedy longest match over the codes the decoder has now.
        int cur = -static_cast<int>(in[pos]) - 1;
        size_t len = 1;
        while (pos + len < n) {
            uint16_t c = dict[lru_key(cur, in[pos + len])];
            if (c == 0) break;
            cur = c;
            len++;
        }

        last_start = w.bits;
        any_after_first = true;
        st.symbols++;
        if (flag_mode) {
            if (cur > 0) {
                w.put(1, 1);
                w.put(static_cast<unsigned>(cur), width);
            } else {
                w.put(0, 1);
                w.put(static_cast<unsigned>(~cur) & 0xFF, 8);
            }
        } else {
            w.put(static_cast<unsigned>(cur + 256), width);
        }

        // The decoder's state update for this symbol.
        string_count -= ring[ring_pos];
        unsigned is_code = cur > 0;
        ring[ring_pos] = static_cast<unsigned char>(is_code);
        string_count += is_code;
        if (++ring_pos == LRU_RING_SIZE) ring_pos = 0;

        for (int v = cur; v > 0; v = prefix[v]) age[v] = 4;
        unsigned char first = in[pos];

        unsigned want_flag = string_count < LRU_PLAIN_THRESHOLD;
        if (want_flag != flag_mode) {
            flag_mode = want_flag;
            width_limit = (1u << width) - (flag_mode ? 0u : 256u);
            st.mode_switches++;
        }

        unsigned slot;
        if (last_code == LRU_MAX_CODE) {
            slot = find_lru_code(&scan_pos, age.data());
            st.reuses++;
            size_t old = lru_key(prefix[slot], suffix[slot]);
            if (dict[old] == slot) dict[old] = 0;
        } else {
            slot = ++last_code;
            if (last_code >= width_limit) {
                width++;
                width_limit = (1u << width) - (flag_mode ? 0u : 256u);
            }
        }
        prefix[slot] = static_cast<int16_t>(prev);
        suffix[slot] = first;
        age[slot] = 2;
        dict[lru_key(prev, first)] = static_cast<uint16_t>(slot);
        prev = cur;
        pos += len;
    }

    // End code.
    if (flag_mode) {
        w.put(1, 1);
        w.put(0, width);
    } else {
        w.put(256, width);
    }
    w.finish();

    // The decoder stops reading once all bytes are fetched, so the last
    // symbol after the first must begin before the last byte is fetched.
    if (any_after_first && last_start > 8 * (static_cast<uint64_t>(out.size()) - 1)) out.push_back(0);
    if (stats) *stats = st;
    return out;
}
