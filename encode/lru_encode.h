// LZW encoder with code reuse for packing type 10: the counterpart of
// `lru_lzw_decode`. Its input is the run-length stream (`rle_encode`), fed
// by blocks: `lru_begin`, `lru_feed` for each block, `lru_end`; the symbols
// go to the writer as they are made. The tables have a fixed size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "decode/lru_format.h"
#include "encode/age_scan.h"
#include "encode/code_table.h"
#include "encode/pack_writer.h"

// What one encoding did, for tests and measurements.
struct LruEncodeStats {
    uint64_t symbols;       // symbols after the first, the end code not counted
    uint64_t reuses;        // slots redefined once the table was full
    uint64_t mode_switches; // switches between literal-flag and plain mode
};

enum {
    // The look-ahead needs two strings' worth of input beyond the symbol it
    // places (a string is at most LRU_MAX_CODE + 1 bytes), and the byte after.
    LRU_AHEAD_NEED = 2 * (LRU_MAX_CODE + 1) + 1,
    // How many bytes short of the longest match a symbol of the look-ahead
    // parse may stop; the candidates of one symbol, the longest included.
    LRU_AHEAD_BACK = 3,
    LRU_AHEAD_LANES = LRU_AHEAD_BACK + 1,
    LRU_WINDOW_SIZE = 65536 + LRU_AHEAD_NEED,
};

// Codes by (prefix symbol, suffix byte) key; `key` holds each code's key,
// under which the table holds it or, when another code had the key first,
// does not.
struct LruDict {
    CodeTable table;
    uint32_t key[LRU_SLOTS];
};

// The encoder's scalars, carried from one block to the next. The run over
// a block works on a local copy, so that the stores of output bytes, which
// may alias anything, do not make the compiler reload them.
struct LruBlockState {
    uint64_t acc;      // bits not yet stored, least significant first
    unsigned count;    // bits in acc, below 8 between blocks
    unsigned char* p;  // the next output byte in out.bytes, while a block runs
    LruCodes codes;    // the width, the mode and the table's fill
    uint16_t scan_pos;
    // The symbol being matched: its code (a literal as its complement), the
    // byte it began with, and the symbol before it.
    int cur, prev;
    unsigned char first;
    uint64_t last_start;  // bit position of the last symbol after the first
    LruEncodeStats stats;
};

struct LruEncoder {
    PackBuffer out;
    LruBlockState carried;
    LruDict dict;
    uint8_t age[LRU_SLOTS + 8];  // 8 more for find_lru_code_fast
    LruRing ring;     // the mode's count of the last 500 symbols
    bool started;     // the first literal is out
    bool matching;    // a symbol after the first is being matched
    // The look-ahead parse: input held until LRU_AHEAD_NEED bytes follow the
    // next symbol (or the input has ended), and the codes of matches,
    // paths[..][k] covering k + 1 bytes (paths[..][0] is the literal):
    // paths[path_order[0]] is the longest match at the next symbol
    // (path_len bytes, 0 when not yet found), the others hold the
    // candidates.
    bool ahead;
    size_t win_start, win_end;
    unsigned char window[LRU_WINDOW_SIZE];
    int16_t paths[LRU_AHEAD_LANES + 1][LRU_MAX_CODE + 1];
    uint8_t path_order[LRU_AHEAD_LANES + 1];
    size_t path_len;
};

// Where the look-ahead's match kept for the next symbol meets `code`, the
// slot just taken: the first k from 1 on below n with path[k] == code, or n.
// `path` holds LRU_MAX_CODE + 1 codes; eight are compared at a time, those
// past n included, so that the search does not branch on each code. The
// tests hold it against the plain search.
inline size_t lru_path_find(const int16_t* path, size_t n, int16_t code) {
    size_t k = 1;
#if defined(__SSE2__)
    __m128i want = _mm_set1_epi16(code);
    for (; k < n && k + 8 <= LRU_MAX_CODE + 1; k += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path + k));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, want)));
        if (hits != 0) {
            size_t at = k + static_cast<size_t>(__builtin_ctz(hits)) / 2;
            return at < n ? at : n;
        }
    }
#endif
    for (; k < n; k++)
        if (path[k] == code) return k;
    return n;
}

// `ahead`: the look-ahead parse instead of the greedy one.
void lru_begin(LruEncoder* e, PackWriter* w, bool ahead = false);
void lru_feed(LruEncoder* e, const unsigned char* p, size_t n);
void lru_end(LruEncoder* e);

// The entry data of packing type 10 for the run-length stream `rle`, in memory.
std::vector<unsigned char> lru_encode(const std::vector<unsigned char>& rle,
                                      LruEncodeStats* stats = nullptr, bool ahead = false);
