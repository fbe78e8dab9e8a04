// The wide bit reader's slow paths (see lru_bits.h).
#include "decode/lru_bits.h"

#include "decode/config.h"

#if DECODE_FAST

__attribute__((cold, noinline)) unsigned lru_bits_slow(LruBits* b, int n) {
    lru_bits_hand_over(b);
    unsigned v = lru_read_bits_slow(&b->r, n);
    // Rebuilds the word and `entry_end` from where the byte reader stopped; once the file has
    // ended, this makes every later look due.
    lru_bits_take_over(b);
    return v;
}

__attribute__((cold, noinline)) int lru_bits_symbol_slow(LruBits* b, LruCodes c) {
    if (!c.flag_mode) return lru_symbol(0, 0, lru_bits(b, static_cast<int>(c.width)));
    // Read on its own first, since it sets the next read's width: a clear flag makes 1 + 8 = 9
    // bits.
    unsigned is_code_flag = lru_bits(b, 1);
    return lru_symbol(1, is_code_flag, lru_bits(b, is_code_flag ? static_cast<int>(c.width) : 8));
}

#endif
