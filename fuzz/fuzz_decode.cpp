// Fuzz target: one decoder (packing types 1, 2, 8, 9, 10) on arbitrary entry
// data and an arbitrary compressed size, through decode_entry as extraction
// runs it, with `in_file` over the data and `out_file` over an in-memory file.
//
// Input: byte 0 picks the packing type, byte 1 the size of both stream
// buffers (small sizes put every buffer boundary in play), bytes 2 to 5 are
// the compressed size (little-endian), the rest is the program file from the
// entry's first data byte on. Besides the sanitizers: the decoder must
// return the CRC-16 of exactly the bytes it wrote, must stop asking for
// input once the file has ended, and must not read further into the file
// than its entry (types 1, 2, 8, 9) or the symbol in hand (type 10).
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bufio/bufio.h"
#include "driver/extract.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_platform.h"

static const unsigned char decode_types[] = {1, 2, 8, 9, 10};
static const uint16_t decode_buffer_sizes[] = {65000, 1, 2, 3, 13, 29, 512, 4096};
static int decode_in_fd, decode_out_fd;
static unsigned char decode_in_buffer[65000], decode_out_buffer[65000];

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_console();
    decode_in_fd = fuzz_memfd("entry");
    decode_out_fd = fuzz_memfd("output");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return -1;
    unsigned char type = decode_types[data[0] % sizeof decode_types];
    uint16_t capacity = decode_buffer_sizes[data[1] % (sizeof decode_buffer_sizes / sizeof decode_buffer_sizes[0])];
    uint32_t entry_size_field = data[2] | (data[3] << 8) | (data[4] << 16) | (static_cast<uint32_t>(data[5]) << 24);
    const uint8_t* entry = data + 6;
    size_t entry_size = size - 6;

    fuzz_reset_state();
    fuzz_memfd_set(decode_in_fd, entry, entry_size);
    fuzz_memfd_set(decode_out_fd, nullptr, 0);
    fuzz_watch_reset(16u << 20);
    uint16_t crc = 0;
    int status = fuzz_decode_files(decode_in_fd, decode_in_buffer, decode_out_fd, decode_out_buffer,
                                   capacity, entry_size_field, type, &crc);
    if (status >= 0) {
        // Only a write that falls short may end the program here.
        if (fuzz_watch.bytes_written < fuzz_watch.write_limit) fuzz_fail("a decoder ended the program");
    } else {
        std::vector<unsigned char> out = fuzz_memfd_get(decode_out_fd);
        if (fuzz_crc16(out.data(), out.size()) != crc)
            fuzz_fail("the CRC returned is not that of the bytes written");
    }
    if (fuzz_watch.end_reads > 8) fuzz_fail("reading on at the end of the file");
    // The entry's own bytes, and for type 10 the rest of the symbol in hand.
    int64_t limit = entry_size_field;
    if (type == 10) limit += 2;
    if (limit > static_cast<int64_t>(entry_size)) limit = static_cast<int64_t>(entry_size);
    if (status < 0 && bf_tell(&in_file) > limit) fuzz_fail("read beyond the entry");
    return 0;
}
