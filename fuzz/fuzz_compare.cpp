// Fuzz target: each decoder's accelerator against its reference path (the
// path the DOS image runs) on the same arbitrary entry, one after the other
// in one process. Both must write the same bytes, print the same console
// bytes, give the same result with the same CRC-16, leave the run-length
// stage alike, and, unless the entry stopped at its bound (which the
// accelerator notices later, having read on), leave the entry's buffered
// file at the same place.
//
// Input: as for fuzz_decode (byte 0 the packing type, byte 1 the buffers,
// bytes 2 to 5 the compressed size, bytes 6 to 9 the original size, then the
// entry's data), where byte 1 also picks, in bits 3 to 5, how much the
// output file takes before writes fall short as on a full disk, and in bits
// 6 and 7 the run-length stage's last literal left over from an earlier
// entry.
#include <string.h>
#include <unistd.h>

#include <vector>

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

static uint32_t compare_le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return -1;
    FuzzDecodeSetup s = {};
    s.type = compare_types[data[0] % sizeof compare_types];
    s.capacity = compare_buffer_sizes[data[1] & 7];
    s.write_limit = compare_write_limits[(data[1] >> 3) & 7];
    s.rle_last = compare_last_literals[data[1] >> 6];
    s.compressed_size = compare_le32(data + 2);
    s.original_size = s.type == 1 ? s.compressed_size : compare_le32(data + 6);
    s.in_fd = compare_in_fd;

    fuzz_memfd_set(compare_in_fd, data + 10, size - 10);
    FuzzDecodeRun run[2];
    for (int i = 0; i < 2; i++) {
        fuzz_memfd_set(compare_out_fd[i], nullptr, 0);
        fuzz_memfd_set(compare_console_fd[i], nullptr, 0);
        lseek(compare_in_fd, 0, SEEK_SET);
        s.out_fd = compare_out_fd[i];
        s.console_fd = compare_console_fd[i];
        s.reference = i;
        run[i] = fuzz_decode_run(s);
    }
    const FuzzDecodeRun& fast = run[0];
    const FuzzDecodeRun& ref = run[1];
    if (fast.result != ref.result || fast.stop != ref.stop) fuzz_fail("the two paths end differently");
    if (fast.result != DECODE_WRITE_FAILED && fast.crc != ref.crc) fuzz_fail("the two paths count different CRCs");
    if (fast.rle_last != ref.rle_last) fuzz_fail("the two paths leave the run-length stage differently");
    if (fast.stop == DECODE_GOING && fast.input_position != ref.input_position)
        fuzz_fail("the two paths read up to different places");
    if (fuzz_memfd_get(compare_out_fd[0]) != fuzz_memfd_get(compare_out_fd[1]))
        fuzz_fail("the two paths write different bytes");
    if (fuzz_memfd_get(compare_console_fd[0]) != fuzz_memfd_get(compare_console_fd[1]))
        fuzz_fail("the two paths print different console bytes");
    return 0;
}
