// Packing types 8 and 9: variable-width LZW with a clear code.
//
// Codes are packed least significant bit first into groups of as many bytes
// as the code width (eight codes to a full group); a clear code and a change
// of width both end the group they fall in. Packing type 9 is limited to 13
// bits and yields the file's bytes; packing type 8 carries its width limit in
// its first byte and yields run-length encoded bytes.
#pragma once

#include <stdint.h>

enum { LZW_CLEAR = 256, LZW_FIRST_FREE = 257, LZW_TABLE_SIZE = 8192, LZW_MAX_WIDTH = 13 };

// `is_type9` is 1 for packing type 9 and 0 for packing type 8. Returns the
// CRC-16 of the decoded bytes.
uint16_t lzw_decode(uint32_t compressed_size, int is_type9);
