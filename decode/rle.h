// Run-length stage of packing types 8 and 10.
//
// The stream marks runs with the escape 0x90 and a count byte: 0x90 0x00 is a
// literal 0x90, 0x90 n repeats the last literal so that it stands n times in
// all. `rle_last` survives from one entry to the next; the decoders clear
// only `rle_escaped` when they start.
#pragma once

#include <stdint.h>

#include "decode/sink.h"

extern uint16_t rle_escaped;
extern unsigned char rle_last;

void rle_repeat(unsigned char count);

inline void rle_put(unsigned char b) {
    if (rle_escaped) {
        rle_escaped = 0;
        if (b == 0) emit_byte(0x90);
        else rle_repeat(b);
    } else if (b == 0x90) {
        rle_escaped = 1;
    } else {
        rle_last = b;
        emit_byte(b);
    }
}
