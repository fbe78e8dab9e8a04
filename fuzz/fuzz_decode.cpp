// Fuzz target: one decoder (packing types 1, 2, 8, 9, 10) on arbitrary entry
// data, an arbitrary compressed size and an arbitrary original size, through
// decode_entry as extraction runs it, with a buffered file over the data and
// a sink over an in-memory file.
//
// Input: byte 0 picks the packing type, byte 1 the size of both stream
// buffers (small sizes put every buffer boundary in play), bytes 2 to 5 are
// the compressed size and bytes 6 to 9 the original size (little-endian),
// the rest is the program file from the entry's first data byte on. Besides
// the sanitizers: the decoder must write no more than the original size,
// report the CRC-16 of exactly the bytes it wrote, call an entry whole only
// when it wrote the original size, stop asking for input once the file has
// ended, and not read further into the file than its entry (types 1, 2, 8,
// 9) or the symbol in hand (type 10).
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bufio/bufio.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_platform.h"

static const unsigned char decode_types[] = {1, 2, 8, 9, 10};
static const uint16_t decode_buffer_sizes[] = {65000, 1, 2, 3, 13, 29, 512, 4096};
static int decode_in_fd, decode_out_fd;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_console();
    decode_in_fd = fuzz_memfd("entry");
    decode_out_fd = fuzz_memfd("output");
    return 0;
}

static uint32_t decode_le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return -1;
    FuzzDecodeSetup s = {};
    s.type = decode_types[data[0] % sizeof decode_types];
    s.capacity = decode_buffer_sizes[data[1] % (sizeof decode_buffer_sizes / sizeof decode_buffer_sizes[0])];
    s.compressed_size = decode_le32(data + 2);
    s.original_size = decode_le32(data + 6);
    if (s.type == 1) s.original_size = s.compressed_size;
    const uint8_t* entry = data + 10;
    size_t entry_size = size - 10;

    fuzz_memfd_set(decode_in_fd, entry, entry_size);
    fuzz_memfd_set(decode_out_fd, nullptr, 0);
    s.in_fd = decode_in_fd;
    s.out_fd = decode_out_fd;
    s.console_fd = -1;
    s.write_limit = 16u << 20;
    FuzzDecodeRun r = fuzz_decode_run(s);
    std::vector<unsigned char> out = fuzz_memfd_get(decode_out_fd);
    if (out.size() > s.original_size) fuzz_fail("more bytes written than the original size");
    if (r.result == DECODE_WRITE_FAILED) {
        if (fuzz_watch.bytes_written < fuzz_watch.write_limit) fuzz_fail("a write failure without a full disk");
    } else if (fuzz_crc16(out.data(), out.size()) != r.crc) {
        fuzz_fail("the CRC is not that of the bytes written");
    }
    if (r.result == DECODE_WHOLE && out.size() != s.original_size) fuzz_fail("whole, but not the original size");
    if (fuzz_watch.end_reads > 8) fuzz_fail("reading on at the end of the file");
    // The entry's own bytes, and for type 10 the rest of the symbol in hand;
    // an entry stopped at its bound reads no further than that either.
    int64_t limit = s.compressed_size;
    if (s.type == 10) limit += 2;
    if (limit > static_cast<int64_t>(entry_size)) limit = static_cast<int64_t>(entry_size);
    if (r.result != DECODE_WRITE_FAILED && r.input_position > limit) fuzz_fail("read beyond the entry");
    return 0;
}
