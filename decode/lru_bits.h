// Packing type 10's accelerator: the wide bit reader. It reads the bits the
// byte reader (decode/lru_lzw.h) reads, and counts the input as it counts.
//
// The unread bits are held in a 64-bit word, the next one lowest, refilled
// with the eight bytes at `p` while the input's read-ahead has them. Bytes
// loaded but not yet reached are not fetched in the byte reader's sense:
// the byte reader would stand at p - count / 8 with count % 8 bits of its
// last byte left, which is what `lru_bits_hand_over` gives it. Short of
// eight bytes, and once the end of the file has been met (then `end` is
// `p`), the bits go through the byte reader itself (`lru_bits_slow`), so
// the end of the file and the bytes fetched there are the byte reader's.
//
// The remaining input is not counted per byte: it is `entry_end` less the
// byte reader's place, `entry_end` being where the entry's data would end
// as an address. The decoder needs the count only where it is due for a
// progress cell or the entry may end (`look_at`); since the count is at
// least entry_end - p, a `p` below `look_from` says alone that it is not
// yet due, one comparison per symbol.
#pragma once

#include <stdint.h>
#include <string.h>

#include "decode/config.h"
#include "decode/lru_lzw.h"
#include "decode/source.h"

struct LruBits {
    uint64_t word;
    unsigned count;          // bits in `word`
    const unsigned char* p;  // the next byte of the read-ahead not in `word`
    const unsigned char* end;
    intptr_t entry_end;      // the remaining input is entry_end - p + count / 8
    // The remaining input at or below which the decoder looks at its
    // progress and its end: the larger of the next progress step and 0, or
    // the largest value once the end of the file has been met.
    int64_t look_at;
    intptr_t look_from;      // p below this: the count is above look_at
    LruReader r;             // the byte reader, in use when count is 0
};

DECODE_INLINE void lru_bits_set_look(LruBits* b, int64_t look_at) {
    b->look_at = look_at;
    b->look_from = look_at == INT64_MAX ? INTPTR_MIN : static_cast<intptr_t>(b->entry_end - look_at);
}

// The remaining input as the byte reader would count it.
DECODE_INLINE int64_t lru_bits_remaining(const LruBits* b) {
    return b->entry_end - reinterpret_cast<intptr_t>(b->p) + (b->count >> 3);
}

// Whether the remaining input may have come down to `look_at`.
DECODE_INLINE int lru_bits_look_due(const LruBits* b) {
    return reinterpret_cast<intptr_t>(b->p) >= b->look_from;
}

// The bits handed over to the byte reader and the input.
DECODE_INLINE void lru_bits_hand_over(LruBits* b) {
    DecodeEntry* e = b->r.entry;
    e->input_remaining = lru_bits_remaining(b);
    if (b->r.at_end) return;
    e->in.next = const_cast<FarPtr>(b->p - (b->count >> 3));
    b->r.bits_left = static_cast<int>(b->count & 7);
    b->r.bit_buffer = static_cast<int>(b->word & ((1u << (b->count & 7)) - 1));
}

// The bits taken over from the byte reader and the input.
DECODE_INLINE void lru_bits_take_over(LruBits* b) {
    DecodeEntry* e = b->r.entry;
    b->p = b->end = e->in.end;
    b->word = 0;
    b->count = 0;
    if (!b->r.at_end) {
        b->p = e->in.next;
        b->word = static_cast<unsigned>(b->r.bit_buffer);
        b->count = static_cast<unsigned>(b->r.bits_left);
    }
    b->entry_end = reinterpret_cast<intptr_t>(b->p) + static_cast<intptr_t>(e->input_remaining);
    lru_bits_set_look(b, b->r.at_end ? INT64_MAX : b->look_at);
}

// Bits read through the byte reader.
static __attribute__((cold, noinline)) unsigned lru_bits_slow(LruBits* b, int n) {
    lru_bits_hand_over(b);
    unsigned v = lru_read_bits_slow(&b->r, n);
    lru_bits_take_over(b);
    return v;
}

// Tops the word up to at least 56 bits where the read-ahead allows: once
// per symbol, so that the reads of a symbol (14 bits at most) need no more.
// The bits loaded above `count` are the stream's next ones, so loading them
// again changes nothing.
DECODE_INLINE void lru_bits_refill(LruBits* b) {
    if (b->end - b->p < 8) return;
    uint64_t more;
    memcpy(&more, b->p, 8);
    b->word |= more << b->count;
    b->p += (63 - b->count) >> 3;
    b->count |= 56;
}

DECODE_INLINE unsigned lru_bits(LruBits* b, int n) {
    unsigned want = static_cast<unsigned>(n);
    if (b->count < want) {
        LruBits c = *b;  // a copy, so that the reader's fields stay in registers
        unsigned v = lru_bits_slow(&c, n);
        *b = c;
        return v;
    }
    unsigned v = static_cast<unsigned>(b->word & ((1u << want) - 1));
    b->word >>= want;
    b->count -= want;
    return v;
}

// The next symbol read read by read, as the byte reader takes it.
static __attribute__((cold, noinline)) int lru_bits_symbol_slow(LruBits* b, LruCodes c) {
    if (!c.flag_mode) return lru_symbol(0, 0, lru_bits(b, static_cast<int>(c.width)));
    unsigned is_code_flag = lru_bits(b, 1);
    return lru_symbol(1, is_code_flag, lru_bits(b, is_code_flag ? static_cast<int>(c.width) : 8));
}

// The next symbol in the mode `flag_mode` (c->flag_mode, a constant where
// the caller knows it): from the word at once when it holds the bits of
// the longest symbol.
DECODE_INLINE int lru_bits_symbol(LruBits* b, const LruCodes* c, unsigned flag_mode) {
    if (b->count >= 14) {
        unsigned flag = flag_mode ? static_cast<unsigned>(b->word & 1) : 0;
        unsigned skip = flag_mode;
        unsigned w = flag_mode && !flag ? 8 : c->width;
        unsigned v = static_cast<unsigned>(b->word >> skip) & ((1u << w) - 1);
        b->word >>= skip + w;
        b->count -= skip + w;
        return lru_symbol(flag_mode, flag, v);
    }
    LruBits copy = *b;  // a copy, so that the reader's fields stay in registers
    int sym = lru_bits_symbol_slow(&copy, *c);
    *b = copy;
    return sym;
}
