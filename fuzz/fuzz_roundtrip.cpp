// Fuzz target: the builder's packing and the extractor's decoding against
// each other. Arbitrary bytes are packed with one packing type, the entry
// data is decoded again by decode_entry as extraction runs it, and must come
// back exactly, with the CRC-16 of the original bytes. Packed again with the
// front stage run apart, in small blocks, as the packer's reading thread
// runs it, the entry data must be the same.
//
// Input: byte 0 picks the packing type, byte 1 the width limit of packing
// type 8 (9 to 13, by its value modulo 5) and the parse of the LZW types
// (greedy, or the look-ahead when its value divided by 5 is odd), byte 2 the
// run-length stage's last literal left over from an earlier entry (the
// packed data must not depend on it), the rest is the file. The decoder
// reads from a file that continues with an end marker and more bytes behind
// the entry, as a program file does. Byte 2 also picks the size of the
// blocks (1 to 61 bytes) that the front stage takes apart.
#include <string.h>

#include <memory>
#include <vector>

#include "encode/pack.h"
#include "fuzz/fuzz_common.h"

static const int roundtrip_types[] = {1, 2, 8, 9, 10};
static int roundtrip_in_fd, roundtrip_out_fd;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_console();
    roundtrip_in_fd = fuzz_memfd("entry");
    roundtrip_out_fd = fuzz_memfd("output");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return -1;
    int type = roundtrip_types[data[0] % (sizeof roundtrip_types / sizeof roundtrip_types[0])];
    if (!pack_supported(type)) return -1;
    int width_limit = 9 + data[1] % 5;
    PackParse parse = data[1] / 5 % 2 ? PACK_AHEAD : PACK_GREEDY;
    std::vector<unsigned char> original(data + 3, data + size);
    std::vector<unsigned char> packed = pack_data(type, original, width_limit, parse);

    std::vector<unsigned char> apart;
    PackWriter w = pack_writer_for(&apart);
    std::unique_ptr<PackEncoder> e(new PackEncoder);
    pack_begin(e.get(), type, width_limit, &w, parse);
    PackFront front;
    pack_front_begin(&front, type);
    size_t block = 1 + data[2] % 61;
    unsigned char staged[2 * 61 + 3];
    for (size_t at = 0; at < original.size(); at += block) {
        size_t n = original.size() - at < block ? original.size() - at : block, len;
        const unsigned char* q = pack_front_feed(&front, original.data() + at, n, staged, &len);
        pack_back_feed(e.get(), q, len);
    }
    unsigned char tail[3];
    pack_back_feed(e.get(), tail, pack_front_end(&front, tail));
    pack_back_end(e.get());
    if (apart != packed) fuzz_fail("the front stage run apart changed the entry data");
    std::vector<unsigned char> file = packed;
    static const unsigned char behind[] = {0x1A, 0x00, 0xFF, 0x00, 0xFF, 0x90, 0x13};
    file.insert(file.end(), behind, behind + sizeof behind);

    fuzz_memfd_set(roundtrip_in_fd, file.data(), file.size());
    fuzz_memfd_set(roundtrip_out_fd, nullptr, 0);
    FuzzDecodeSetup setup = {};
    setup.in_fd = roundtrip_in_fd;
    setup.out_fd = roundtrip_out_fd;
    setup.console_fd = -1;
    setup.capacity = 65000;
    setup.type = static_cast<unsigned char>(type);
    setup.compressed_size = static_cast<uint32_t>(packed.size());
    setup.original_size = static_cast<uint32_t>(original.size());
    setup.header_crc = fuzz_crc16(original.data(), original.size());
    setup.rle_last = data[2];
    setup.write_limit = UINT64_MAX;
    FuzzDecodeRun r = fuzz_decode_run(setup);
    std::vector<unsigned char> decoded = fuzz_memfd_get(roundtrip_out_fd);
    if (decoded != original) fuzz_fail("decoded bytes differ from the packed ones");
    if (r.result != DECODE_WHOLE) fuzz_fail("a round trip not whole");
    return 0;
}
