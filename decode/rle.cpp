// Run-length stage: the state that survives from one entry to the next.
#include "decode/rle.h"

uint16_t rle_escaped;
unsigned char rle_last;
