// Fuzz target: the decoders as built here (with their wide paths) against the
// byte paths alone (byte_paths.h), which the DOS image runs, on arbitrary
// entry data. Both must write the same bytes, print the same console bytes,
// return the same CRC-16 or end the program with the same status, and, when
// they return, leave `in_file` at the same place and the run-length stage in
// the same state.
//
// Input: as for fuzz_decode (byte 0 the packing type, byte 1 the buffers,
// bytes 2 to 5 the compressed size, then the entry's data), where byte 1
// also picks, in bits 3 to 5, how much the output file takes before writes
// fall short as on a full disk, and in bits 6 and 7 the run-length stage's
// last literal left over from an earlier entry.
#include <string.h>
#include <unistd.h>

#include <vector>

#include "fuzz/byte_paths.h"
#include "fuzz/fuzz_common.h"

static const unsigned char compare_types[] = {1, 2, 8, 9, 10};
static const uint16_t compare_buffer_sizes[] = {65000, 1, 2, 3, 13, 29, 512, 4096};
static const uint64_t compare_write_limits[] = {UINT64_MAX, 0, 1, 511, 4096, 65000, 65001, 140000};
static const unsigned char compare_last_literals[] = {0x00, 0x41, 0x90, 0xFF};
static int compare_in_fd, compare_out_fd[2], compare_console_fd[2];

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_console();
    compare_in_fd = fuzz_memfd("entry");
    for (int i = 0; i < 2; i++) {
        compare_out_fd[i] = fuzz_memfd("output");
        compare_console_fd[i] = fuzz_memfd("console");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return -1;
    unsigned char type = compare_types[data[0] % sizeof compare_types];
    uint16_t capacity = compare_buffer_sizes[data[1] & 7];
    uint64_t write_limit = compare_write_limits[(data[1] >> 3) & 7];
    unsigned char last = compare_last_literals[data[1] >> 6];
    uint32_t entry_size = data[2] | (data[3] << 8) | (data[4] << 16) | (static_cast<uint32_t>(data[5]) << 24);

    fuzz_memfd_set(compare_in_fd, data + 6, size - 6);
    for (int i = 0; i < 2; i++) {
        fuzz_memfd_set(compare_out_fd[i], nullptr, 0);
        fuzz_memfd_set(compare_console_fd[i], nullptr, 0);
    }
    FuzzDecodeRun wide = fuzz_decode_run(compare_in_fd, compare_out_fd[0], compare_console_fd[0], capacity,
                                         entry_size, type, last, write_limit);
    lseek(compare_in_fd, 0, SEEK_SET);
    FuzzDecodeRun bytes = byte_paths_decode_run(compare_in_fd, compare_out_fd[1], compare_console_fd[1],
                                                capacity, entry_size, type, last, write_limit);
    if (wide.status != bytes.status) fuzz_fail("the two paths end differently");
    // A run that a full disk ended leaves nothing behind but the file and the console.
    if (wide.status < 0) {
        if (wide.crc != bytes.crc) fuzz_fail("the two paths return different CRCs");
        if (wide.input_position != bytes.input_position) fuzz_fail("the two paths read up to different places");
        if (wide.rle_escaped != bytes.rle_escaped || wide.rle_last != bytes.rle_last)
            fuzz_fail("the two paths leave the run-length stage differently");
    }
    if (fuzz_memfd_get(compare_out_fd[0]) != fuzz_memfd_get(compare_out_fd[1]))
        fuzz_fail("the two paths write different bytes");
    if (fuzz_memfd_get(compare_console_fd[0]) != fuzz_memfd_get(compare_console_fd[1]))
        fuzz_fail("the two paths print different console bytes");
    return 0;
}
