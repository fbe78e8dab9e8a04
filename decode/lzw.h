// Packing types 8 and 9: variable-width LZW with a clear code.
#pragma once

#include <stdint.h>

// `is_type9` is 1 for packing type 9 and 0 for packing type 8. Returns the
// CRC-16 of the decoded bytes.
uint16_t lzw_decode(int32_t compressed_size, int is_type9);
