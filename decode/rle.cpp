// Run-length stage: the repeat of a run, the rare path of `rle_put`.
#include "decode/rle.h"

uint16_t rle_escaped;
unsigned char rle_last;

void rle_repeat(unsigned char count) {
    // The count includes the literal already emitted before the escape.
    for (unsigned n = count - 1u; n != 0; n--) emit_byte(rle_last);
}
