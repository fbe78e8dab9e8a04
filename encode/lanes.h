// The search of the look-ahead parse, shared by the LZW encoders
// (encode/lzw_encode.cpp for packing types 8 and 9, encode/lru_encode.cpp
// for type 10): the longest match at one place, and at four places at once
// so that their table lookups overlap in time. Each lane is followed exactly
// as the greedy parse follows its one match: its literal, the direct lookup of a literal
// and a byte, then a hashed lookup per byte of the code in hand and that
// byte. The encoder gives its table as three lookups:
//   Literal(byte)             the symbol of a literal
//   Pair(table, sym, byte)    the code of a literal and a byte, 0 for none
//   Find(table, code, byte)   the code of a code and a byte, 0 for none
#ifndef ENCODE_LANES_H
#define ENCODE_LANES_H

#include <stddef.h>

enum { LANES = 4 };

// One lane: from `at`, the next byte at `p`, the code matched so far `cur`,
// and its path (a code per byte matched) written up to `q`.
template <typename Code>
struct Lane {
    const unsigned char* at;
    const unsigned char* p;
    int cur;
    Code* q;
};

// Extends the match at `p` (at most `n` bytes) whose first `len` codes are
// in `path` (len >= 1; path[0] is its literal) as far as the table goes;
// returns its length.
template <typename Table, typename Code, unsigned (*Pair)(const Table*, int, unsigned char),
          unsigned (*Find)(const Table*, int, unsigned char)>
inline size_t lanes_walk(const Table* t, const unsigned char* p, size_t n, Code* path, size_t len) {
    for (; len < n; len++) {
        unsigned c = len == 1 ? Pair(t, path[0], p[1]) : Find(t, path[len - 1], p[len]);
        if (c == 0) break;
        path[len] = static_cast<Code>(c);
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

// Starts a lane at `at` (up to `end`) with its first two bytes; returns
// whether it goes on.
template <typename Table, typename Code, int (*Literal)(unsigned char),
          unsigned (*Pair)(const Table*, int, unsigned char)>
inline bool lane_start(const Table* t, Lane<Code>* l, const unsigned char* at, const unsigned char* end,
                       Code* path) {
    l->at = l->p = at;
    l->q = path;
    l->cur = 0;
    if (at == end) return false;
    l->cur = Literal(*l->p++);
    *l->q++ = static_cast<Code>(l->cur);
    if (l->p == end) return false;
    unsigned c = Pair(t, l->cur, *l->p);
    if (c == 0) return false;
    l->cur = static_cast<int>(c);
    *l->q++ = static_cast<Code>(c);
    return ++l->p != end;
}

// One more byte of a lane whose prefix is a code; returns whether it goes on.
template <typename Table, typename Code, unsigned (*Find)(const Table*, int, unsigned char)>
__attribute__((always_inline)) inline bool lane_step(const Table* t, Lane<Code>* l, const unsigned char* end) {
    unsigned c = Find(t, l->cur, *l->p);
    if (c == 0) return false;
    l->cur = static_cast<int>(c);
    *l->q++ = static_cast<Code>(c);
    return ++l->p != end;
}

// The longest matches at at[0] to at[3] (a lane at `end` is empty), each
// the same as the greedy parse's there, their paths into path[k]; returns
// their lengths in len[].
template <typename Table, typename Code, int (*Literal)(unsigned char),
          unsigned (*Pair)(const Table*, int, unsigned char), unsigned (*Find)(const Table*, int, unsigned char)>
inline void lanes_match(const Table* t, const unsigned char* const* at, const unsigned char* end,
                        Code* const* path, size_t* len) {
    Lane<Code> l0, l1, l2, l3;
    unsigned live = lane_start<Table, Code, Literal, Pair>(t, &l0, at[0], end, path[0]);
    live |= lane_start<Table, Code, Literal, Pair>(t, &l1, at[1], end, path[1]) << 1;
    live |= lane_start<Table, Code, Literal, Pair>(t, &l2, at[2], end, path[2]) << 2;
    live |= lane_start<Table, Code, Literal, Pair>(t, &l3, at[3], end, path[3]) << 3;
    // Four locals rather than an array, so that the lanes stay in registers.
    while (live != 0) {
        if ((live & 1) && !lane_step<Table, Code, Find>(t, &l0, end)) live &= ~1u;
        if ((live & 2) && !lane_step<Table, Code, Find>(t, &l1, end)) live &= ~2u;
        if ((live & 4) && !lane_step<Table, Code, Find>(t, &l2, end)) live &= ~4u;
        if ((live & 8) && !lane_step<Table, Code, Find>(t, &l3, end)) live &= ~8u;
    }
    len[0] = static_cast<size_t>(l0.p - l0.at);
    len[1] = static_cast<size_t>(l1.p - l1.at);
    len[2] = static_cast<size_t>(l2.p - l2.at);
    len[3] = static_cast<size_t>(l3.p - l3.at);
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
    if (lanes > 0) {
        const unsigned char* at[LANES];
        for (int k = 0; k < LANES; k++) at[k] = k < lanes ? here + n - static_cast<size_t>(k) : end;
        lanes_match<Table, Code, Literal, Pair, Find>(t, at, end, lane_path, len);
    }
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
