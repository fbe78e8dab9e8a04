// Packing type 10: LZW with code reuse.
#pragma once

#include <stdint.h>

uint16_t lru_lzw_decode(int32_t compressed_size);
