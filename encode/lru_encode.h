// LZW encoder with code reuse for packing type 10: the counterpart of
// `lru_lzw_decode`. Its input is the run-length stream (`rle_encode`).
#pragma once

#include <stdint.h>

#include <vector>

// What one encoding did, for tests and measurements.
struct LruEncodeStats {
    uint64_t symbols;       // symbols after the first, the end code not counted
    uint64_t reuses;        // slots redefined once the table was full
    uint64_t mode_switches; // switches between literal-flag and plain mode
};

// The entry data of packing type 10 for the run-length stream `rle`.
std::vector<unsigned char> lru_encode(const std::vector<unsigned char>& rle,
                                      LruEncodeStats* stats = nullptr);
