// The mode's log (see lru_mode_log.h).
#include "decode/lru_mode_log.h"

#include "decode/config.h"
#include "decode/x86_sse2.h"

#if DECODE_FAST

void lru_mode_log_begin(LruModeLog* m, int16_t* log) {
    for (int i = 0; i < LRU_RING_SIZE; i++) log[i] = -1;
    // Starting past the filler gives the first 500 symbols a literal to be compared with 500
    // places back.
    m->at = m->synced = log + LRU_RING_SIZE;
    m->string_count = 0;
    m->check = m->at + LRU_PLAIN_THRESHOLD;
}

__attribute__((noinline)) int lru_mode_log_change(const int16_t* from, const int16_t* to) {
    int change = 0;
#if defined(__SSE2__)
    change = sse2_count_positive_change(&from, to, LRU_RING_SIZE);
#endif
    // Covers the whole range without SSE2; a code replacing a literal adds 1, the reverse
    // subtracts 1, so the sum can be negative.
    for (; from != to; from++) change += (from[0] > 0) - (from[-LRU_RING_SIZE] > 0);
    return change;
}

#endif
