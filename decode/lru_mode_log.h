// Packing type 10's accelerator: the mode's count without a ring. The mode
// changes at the symbols where the reference's ring says it does
// (lru_mode_rule in decode/lru_format.h).
//
// Why it is exact. Every symbol is logged as it is read; the count of codes
// among the last 500 (`string_count`) is brought up to date only at
// checkpoints, from the symbols logged since the last one and those that
// left the 500 meanwhile. Since the count moves by one at most per symbol,
// the mode rule cannot change its answer before the count has covered its
// distance from the threshold, so the next checkpoint is that many symbols
// on: the mode is the same as if the rule had looked after every symbol.
// The log holds the last 500 symbols before `synced` and those since; it
// starts with 500 literals (-1), as the ring starts with none of its
// symbols a code.
#pragma once

#include <stdint.h>
#include <string.h>

#include "decode/config.h"
#include "decode/lru_format.h"
#include "decode/x86/sse2.h"

enum {
    LRU_LOG_SIZE = 1024,  // symbols held: 500 back and the 375 to come at most
};

struct LruModeLog {
    int16_t* at;      // where the next symbol is logged
    int16_t* check;   // the next checkpoint: when `at` reaches it
    int16_t* synced;  // string_count counts the 500 symbols before this
    unsigned string_count;
};

// `log` has LRU_LOG_SIZE places.
inline void lru_mode_log_begin(LruModeLog* m, int16_t* log) {
    for (int i = 0; i < LRU_RING_SIZE; i++) log[i] = -1;
    m->at = m->synced = log + LRU_RING_SIZE;
    m->string_count = 0;
    m->check = m->at + LRU_PLAIN_THRESHOLD;
}

DECODE_INLINE void lru_mode_log_add(LruModeLog* m, int sym) {
    *m->at++ = static_cast<int16_t>(sym);
}

DECODE_INLINE int lru_mode_log_due(const LruModeLog* m) {
    return m->at == m->check;
}

// How many of the symbols from `from` up to `to` are codes, less how many of
// those 500 before each are.
static __attribute__((noinline)) int lru_mode_log_change(const int16_t* from, const int16_t* to) {
    int change = 0;
#if defined(__SSE2__)
    change = sse2_count_positive_change(&from, to, LRU_RING_SIZE);
#endif
    for (; from != to; from++) change += (from[0] > 0) - (from[-LRU_RING_SIZE] > 0);
    return change;
}

// At a checkpoint: the count brought up to date, the mode rule, and the next
// checkpoint, the log moved down first where it would not reach it.
DECODE_INLINE void lru_mode_log_check(LruModeLog* m, LruCodes* c, int16_t* log) {
    m->string_count += static_cast<unsigned>(lru_mode_log_change(m->synced, m->at));
    m->synced = m->at;
    lru_mode_rule(c, m->string_count);
    unsigned distance = c->flag_mode ? LRU_PLAIN_THRESHOLD - m->string_count
                                     : m->string_count - (LRU_PLAIN_THRESHOLD - 1);
    if (m->at + distance > log + LRU_LOG_SIZE) {
        memmove(log, m->at - LRU_RING_SIZE, LRU_RING_SIZE * sizeof log[0]);
        m->at = m->synced = log + LRU_RING_SIZE;
    }
    m->check = m->at + distance;
}
