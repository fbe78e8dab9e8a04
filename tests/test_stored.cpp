// Packing types 1 and 2 on a disk that fills up: the stored copy writes
// most of an entry straight from the read-ahead, yet a full disk must be met
// at the same point of the output as through the output buffer, where every
// full buffer is written once the byte after it comes and the last one at
// the flush after the verdict.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/harness.h"

namespace {

Bytes counting_bytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    return b;
}

}  // namespace

TEST(StoredCopy, FullDiskBeforeOrAfterTheVerdict) {
    // An entry of 200000 bytes, and the same entry cut short by the end of
    // the file after 150000: buffers of 65000 bytes reach the file during
    // the copy up to 195000 and 130000 bytes, the rest after the verdict.
    const std::string head = "Extracting files from PROG.EXE\nExtracting BIG.DAT - ";
    const std::string full = "Disk full or disk error\n";
    Bytes data = counting_bytes(200000);
    struct Case {
        size_t present;
        long limit;
        const char* verdict;  // shown before the disk fills up, or null
    } cases[] = {
        {200000, 194999, nullptr},
        {200000, 195000, "finished.\n"},
        {150000, 129999, nullptr},
        {150000, 130000, "CRC mismatch, file damaged.\n"},
        {150000, 149999, "CRC mismatch, file damaged.\n"},
    };
    for (const Case& c : cases) {
        Bytes archive = arc_header(2, "BIG.DAT", static_cast<uint32_t>(data.size()), 0x5A21, 0x6C2F,
                                   crc16_of(data), static_cast<uint32_t>(data.size())) +
                        Bytes(data.begin(), data.begin() + static_cast<long>(c.present));
        if (c.present == data.size()) archive = archive + arc_end();
        TempDir dir;
        write_file(dir.file("PROG.EXE"), make_program("PROG.EXE", archive));
        chmod(dir.file("PROG.EXE").c_str(), 0755);
        RunOptions o;
        o.file_size_limit = c.limit;
        RunResult r = run_with({dir.file("PROG.EXE")}, dir.path, o);
        std::string out(r.output.begin(), r.output.end());
        std::string context = std::to_string(c.present) + " bytes, limit " + std::to_string(c.limit);
        EXPECT_EQ(out, head + (c.verdict ? c.verdict : "") + full) << context;
        EXPECT_TRUE(read_file(dir.file("BIG.DAT")) == Bytes(data.begin(), data.begin() + c.limit)) << context;
    }
}
