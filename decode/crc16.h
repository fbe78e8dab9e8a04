// CRC-16 of the decoded bytes: reflected polynomial 0xA001, initial value
// 0, no final XOR.
//
// `crc16_update` takes one byte: the reference. `crc16_block` takes a block
// and gives the same value; where memory is flat it folds sixteen bytes a
// step, by carry-less multiplication where the processor has it, otherwise
// from sliced tables; under DOS byte by byte.
#pragma once

#include <stdint.h>

#include "platform/far.h"

extern const uint16_t crc16_table[256];

inline uint16_t crc16_update(uint16_t crc, unsigned char b) {
    return static_cast<uint16_t>(crc16_table[(crc ^ b) & 0xFF] ^ (crc >> 8));
}

uint16_t crc16_block(uint16_t crc, FarPtr p, uint32_t n);
