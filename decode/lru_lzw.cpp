// Packing type 10: not yet decoded; the entry's CRC verdict reports it.
#include "decode/lru_lzw.h"

#include "decode/sink.h"

uint16_t lru_lzw_decode(int32_t compressed_size) {
    (void)compressed_size;
    crc16 = 0;
    return crc16;
}
