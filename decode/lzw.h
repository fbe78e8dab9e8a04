// Packing types 8 and 9: the LZW decoder's reference path (the format in
// decode/lzw_format.h), which is built everywhere, and the pieces that the
// accelerator (decode/lzw_fast.h) shares with it. Which of the two runs is
// decode/entry.cpp's choice.
#pragma once

#include <stdint.h>

#include "decode/config.h"
#include "decode/entry.h"
#include "decode/lzw_format.h"

enum LzwType {
    LZW_TYPE8,  // its width limit in the first byte; through the run-length stage
    LZW_TYPE9,  // 13 bits; the file's bytes
};

void lzw_decode_reference(DecodeEntry* e, LzwType type);

// The start of an entry: the width limit (packing type 8's first byte), the
// growth, and the start of the progress cells. Returns 0 when the entry
// stops there, its width limit being more than a code can have.
inline int lzw_begin(DecodeEntry* e, LzwType type, LzwGrowth* g) {
    if (type == LZW_TYPE9) {
        e->width_limit = LZW_MAX_WIDTH;
    } else {
        e->width_limit = e->input_remaining > 0 ? source_getc(&e->in) : -1;
        e->input_remaining -= 1;
    }
    if (e->width_limit > LZW_MAX_WIDTH) {
        e->stop = DECODE_STOP_WIDTH;
        return 0;
    }
    decode_progress_begin(e);
    lzw_growth_begin(g, e->width_limit);
    return 1;
}

// A table entry's link: its prefix code in the low 16 bits, its last byte
// above them, so that a step of a walk is one load.
DECODE_INLINE uint32_t lzw_link(int prefix, unsigned char byte) {
    return static_cast<uint32_t>(prefix) | static_cast<uint32_t>(byte) << 16;
}

// Entries below 256 hold their own byte. The others link to themselves
// until assigned, so that a damaged chain into one, or round a cycle,
// becomes a walk that outgrows the stack.
inline void lzw_links_begin(uint32_t* link) {
    for (int i = 0; i < 256; i++) link[i] = lzw_link(0, static_cast<unsigned char>(i));
    for (int i = 256; i < LZW_TABLE_SIZE; i++) link[i] = static_cast<uint32_t>(i);
}

// Walks the chain of `code` onto the stack from `sp` up, last byte first;
// returns the stack's new top, or null when the chain would pass `stack_full`.
inline unsigned char* lzw_walk(const uint32_t* link, int code, unsigned char* sp, const unsigned char* stack_full) {
    while (code >= 256) {
        if (sp == stack_full) return nullptr;
        uint32_t l = link[code];
        *sp++ = static_cast<unsigned char>(l >> 16);
        code = static_cast<int>(l & 0xFFFF);
    }
    *sp++ = static_cast<unsigned char>(code);  // entries below 256 hold their own byte
    return sp;
}

// The byte count of the next group of codes `width` bits wide: `width`
// bytes, fewer at the end of the entry's data.
DECODE_INLINE uint16_t lzw_group_size(const DecodeEntry* e, int width) {
    uint16_t want = static_cast<uint16_t>(width);
    int64_t left = e->input_remaining;
    if (left < want) want = left > 0 ? static_cast<uint16_t>(left) : 0;
    return want;
}
