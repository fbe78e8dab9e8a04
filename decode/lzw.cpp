// Packing types 8 and 9: not yet decoded; the entry's CRC verdict reports it.
#include "decode/lzw.h"

#include "decode/sink.h"

uint16_t lzw_decode(int32_t compressed_size, int is_type9) {
    (void)compressed_size;
    (void)is_type9;
    crc16 = 0;
    return crc16;
}
