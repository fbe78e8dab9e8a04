// Packing types 1 and 2: the entry's bytes are the file's bytes.
#pragma once

#include <stdint.h>

// Copies `count` bytes from `in_file` to `out_file`'s file; stops early if the
// program file ends first. Returns the CRC-16 of what was copied.
uint16_t copy_stored(uint32_t count);
