// The entry into the byte-path build (see byte_paths.h).
#include "fuzz/byte_paths.h"

extern "C" __attribute__((visibility("default"))) FuzzDecodeRun byte_paths_decode_run(
    int in_fd, int out_fd, int console_fd, uint16_t capacity, uint32_t size, unsigned char type,
    unsigned char rle_last, uint64_t write_limit) {
    return fuzz_decode_run(in_fd, out_fd, console_fd, capacity, size, type, rle_last, write_limit);
}
