// Packing type 10: the accelerator (lru_fast.cpp), built where memory is
// flat (decode/config.h); it decodes what lru_lzw_decode_reference decodes.
#pragma once

#include "decode/config.h"
#include "decode/lru_lzw.h"

#if DECODE_FAST
void lru_lzw_decode_fast(DecodeEntry* e);
#endif
