// The search of the look-ahead parse, shared by the LZW encoders
// (encode/lzw_encode.cpp for packing types 8 and 9, encode/lru_encode.cpp
// for type 10): the longest match at one place, and at four places at once
// so that their table lookups overlap in time. Each lane is followed exactly
// as the greedy parse follows its one match: its literal, the direct lookup
// of a literal and a byte, then a hashed lookup per byte of the code in hand
// and that byte. The encoder gives its table as three lookups:
//   Literal(byte)             the symbol of a literal
//   Pair(table, sym, byte)    the code of a literal and a byte, 0 for none
//   Find(table, code, byte)   the code of a code and a byte, 0 for none
#ifndef ENCODE_LANES_H
#define ENCODE_LANES_H

#include <stddef.h>

enum { LANES = 4 };

// Extends the match at `p` (at most `n` bytes) whose first `len` codes are
// in `path` (len >= 1; path[0] is its literal) as far as the table goes;
// returns its length.
template <typename Table, typename Code, unsigned (*Pair)(const Table*, int, unsigned char),
          unsigned (*Find)(const Table*, int, unsigned char)>
inline size_t lanes_walk(const Table* t, const unsigned char* p, size_t n, Code* path, size_t len) {
    if (len == 1 && len < n) {
        unsigned c = Pair(t, path[0], p[1]);
        if (c == 0) return len;
        path[len++] = static_cast<Code>(c);
    }
    // The code in hand stays in a register: read back from the path, each
    // lookup would wait for the store before it.
    int cur = path[len - 1];
    for (; len < n; len++) {
        unsigned c = Find(t, cur, p[len]);
        if (c == 0) break;
        path[len] = static_cast<Code>(c);
        cur = static_cast<int>(c);
    }
    return len;
}

// The longest match at `p`, from scratch (0 bytes when n is 0).
template <typename Table, typename Code, int (*Literal)(unsigned char),
          unsigned (*Pair)(const Table*, int, unsigned char), unsigned (*Find)(const Table*, int, unsigned char)>
inline size_t lanes_match_one(const Table* t, const unsigned char* p, size_t n, Code* path) {
    if (n == 0) return 0;
    path[0] = static_cast<Code>(Literal(p[0]));
    return lanes_walk<Table, Code, Pair, Find>(t, p, n, path, 1);
}

// Starts the lane at `at` (below `end`) with its literal and the direct
// lookup of its first two bytes; returns the bytes matched, 1 or 2, with
// the code in hand in *cur.
template <typename Table, typename Code, int (*Literal)(unsigned char),
          unsigned (*Pair)(const Table*, int, unsigned char)>
inline size_t lane_start(const Table* t, const unsigned char* at, const unsigned char* end, Code* path, int* cur) {
    *cur = Literal(at[0]);
    path[0] = static_cast<Code>(*cur);
    if (at + 1 == end) return 1;
    unsigned c = Pair(t, *cur, at[1]);
    if (c == 0) return 1;
    *cur = static_cast<int>(c);
    path[1] = static_cast<Code>(c);
    return 2;
}

// One more byte, at `p`, of a lane that is `live` (its bit in *live) and
// whose prefix is a code: extends its path at path[i], or ends it there.
template <typename Table, typename Code, unsigned (*Find)(const Table*, int, unsigned char)>
__attribute__((always_inline)) inline void lane_step(const Table* t, unsigned bit, unsigned* live, int* cur,
                                                     const unsigned char* p, Code* path, size_t i, size_t* len) {
    if ((*live & bit) == 0) return;
    unsigned c = Find(t, *cur, *p);
    if (c == 0) {
        *live &= ~bit;
        *len = i;
        return;
    }
    *cur = static_cast<int>(c);
    path[i] = static_cast<Code>(c);
}

// The longest matches at base - k for k below `lanes` (1 to LANES; the
// starts lie below `end`, base itself at most there), each the same as
// lanes_match_one's there, lane k's path into path[k]; returns their
// lengths in len[] (the others 0). The lanes that go on past their first
// two bytes are stepped together, a byte each at a time, so that their
// lookups overlap in time; they share the count of bytes matched, and lane
// k's next byte is base[i - k]. The last one left goes on by itself.
template <typename Table, typename Code, int (*Literal)(unsigned char),
          unsigned (*Pair)(const Table*, int, unsigned char), unsigned (*Find)(const Table*, int, unsigned char)>
inline void lanes_match(const Table* t, const unsigned char* base, int lanes, const unsigned char* end,
                        Code* const* path, size_t* len) {
    int cur[LANES] = {0, 0, 0, 0};
    unsigned live = 0;
    for (int k = 0; k < LANES; k++) {
        len[k] = 0;
        if (k >= lanes || base - k == end) continue;
        len[k] = lane_start<Table, Code, Literal, Pair>(t, base - k, end, path[k], &cur[k]);
        if (len[k] == 2 && base - k + 2 != end) live |= 1u << k;
    }
    // Locals rather than arrays, so that the lanes stay in registers.
    int cur0 = cur[0], cur1 = cur[1], cur2 = cur[2], cur3 = cur[3];
    Code *path0 = path[0], *path1 = path[1], *path2 = path[2], *path3 = path[3];
    // Lane k ends at `end` once i reaches stop + k.
    size_t stop = static_cast<size_t>(end - base);
    for (size_t i = 2; live != 0; i++) {
        if ((live & (live - 1)) == 0) {
            // One lane left, as is most often the case at the end: on
            // alone, without looking at the others.
            int k = __builtin_ctz(live);
            len[k] = lanes_walk<Table, Code, Pair, Find>(t, base - k, static_cast<size_t>(end - (base - k)), path[k], i);
            break;
        }
        const unsigned char* p = base + i;
        lane_step<Table, Code, Find>(t, 1, &live, &cur0, p, path0, i, &len[0]);
        lane_step<Table, Code, Find>(t, 2, &live, &cur1, p - 1, path1, i, &len[1]);
        lane_step<Table, Code, Find>(t, 4, &live, &cur2, p - 2, path2, i, &len[2]);
        lane_step<Table, Code, Find>(t, 8, &live, &cur3, p - 3, path3, i, &len[3]);
        if (__builtin_expect(i + 1 >= stop, 0)) {
            for (int k = 0; k < LANES; k++) {
                if ((live >> k & 1) && i + 1 == stop + static_cast<size_t>(k)) {
                    live &= ~(1u << k);
                    len[k] = i + 1;
                }
            }
        }
    }
}

// The look-ahead's cut of a symbol whose longest match at `here` is n
// bytes. Lane k (k < lanes, at most LANES) starts the next string k bytes
// before that match's end, lane 0 right after it; lane k's path goes into
// lane_path[k]. A shorter symbol is chosen when its next string reaches
// further than lane 0's by more than margin / 8 bytes; of those, the one
// that reaches furthest, the longest symbol on a tie. Returns k, the bytes
// the symbol stops short, with the chosen lane's match length in *next_len.
template <typename Table, typename Code, int (*Literal)(unsigned char),
          unsigned (*Pair)(const Table*, int, unsigned char), unsigned (*Find)(const Table*, int, unsigned char)>
inline int lanes_choose(const Table* t, const unsigned char* here, const unsigned char* end, size_t n, int lanes,
                        size_t margin, Code* const* lane_path, size_t* next_len) {
    size_t len[LANES] = {0, 0, 0, 0};
    if (lanes > 0) lanes_match<Table, Code, Literal, Pair, Find>(t, here + n, lanes, end, lane_path, len);
    size_t reach = n + len[0], best = reach;
    int chosen = 0;
    for (int k = 1; k < lanes; k++) {
        size_t r = n - static_cast<size_t>(k) + len[k];
        if (8 * r > 8 * reach + margin && r > best) {
            best = r;
            chosen = k;
        }
    }
    *next_len = len[chosen];
    return chosen;
}

#endif
