// Packing types 8 and 9: the accelerator (lzw_fast.cpp), built where
// memory is flat (decode/config.h); it decodes what lzw_decode_reference
// decodes.
#pragma once

#include "decode/config.h"
#include "decode/lzw.h"

#if DECODE_FAST
void lzw_decode_fast(DecodeEntry* e, LzwType type);
#endif
