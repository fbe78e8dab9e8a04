// Small pieces checked directly: the CRC-16, buffer sizing, the mapping of
// DOS times, entry-name safety, the run-length stage (a byte and a block at
// a time), the output window and its bound, and the decoders' history.
#include <gtest/gtest.h>

#include "decode/entry.h"
#include "decode/history.h"
#include "decode/rle.h"
#include "decode/sink.h"
#include "driver/archive.h"
#include "driver/extract.h"
#include "driver/startup.h"
#include "platform/platform.h"
#include "tests/harness.h"

#include <algorithm>
#include <thread>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(Crc16, CheckValues) {
    struct Case { Bytes data; uint16_t crc; } cases[] = {
        {{}, 0x0000}, {{0x00}, 0x0000}, {{0x01}, 0xC0C1}, {{0xFF}, 0x4040},
        {bytes_of("123456789"), 0xBB3D},
    };
    for (const Case& c : cases) EXPECT_EQ(crc16_of(c.data), c.crc);
    EXPECT_EQ(crc16_table[2], 0xC181);
    EXPECT_EQ(crc16_table[3], 0x0140);
    EXPECT_EQ(crc16_table[255], 0x4040);
}

// Each test runs in a process of its own, so here the block CRC's tables
// are made by whichever of the threads comes first, while the others use
// them: every thread must get the byte-by-byte value.
TEST(Crc16, BlocksOnManyThreadsFromTheFirstUse) {
    Bytes data;
    for (uint32_t i = 0; i < 100000; i++) data.push_back(static_cast<unsigned char>(i * 2654435761u >> 24));
    const uint16_t expected = crc16_of(data);
    std::vector<uint16_t> got(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); t++)
        threads.emplace_back([&, t] { got[t] = crc16_block(0, far_near(data.data()), static_cast<uint32_t>(data.size())); });
    for (std::thread& t : threads) t.join();
    for (uint16_t crc : got) EXPECT_EQ(crc, expected);
}

TEST(BufferSizing, Table) {
    EXPECT_EQ(startup_buffer_size(2u * 66000u), 65000);
    EXPECT_EQ(startup_buffer_size(4000000000u), 65000);
    for (uint32_t n : {1u, 2u, 999u, 1000u, 4096u, 64999u, 65000u})
        EXPECT_EQ(startup_buffer_size(2u * (n + 1000u)), static_cast<int32_t>(n)) << n;
    EXPECT_EQ(startup_buffer_size(2u * 1000u + 1u), 0);
    EXPECT_LE(startup_buffer_size(2000u), 0);
    EXPECT_LE(startup_buffer_size(0u), 0);
    EXPECT_EQ(startup_buffer_size(free_memory()), 65000);
}

// The file the system names for the running program (this test program)
// is taken while the configuration block at its place there is the one in
// memory; once they differ, the configured name is opened instead.
TEST(OwnFile, ByThePathWhileItsBlockIsTheOneInMemory) {
    struct stat own, got;
    ASSERT_EQ(stat("/proc/self/exe", &own), 0);
    int handle = startup_open_self();
    ASSERT_GE(handle, 0);
    ASSERT_EQ(fstat(handle, &got), 0);
    EXPECT_TRUE(got.st_ino == own.st_ino && got.st_dev == own.st_dev);
    close(handle);

    ConfigBlock saved = config_block;
    TempDir dir;
    write_file(dir.file("OTHER.EXE"), bytes_of("another file"));
    memcpy(config_block.self_name, "OTHER.EXE", 10);
    int home = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    handle = startup_open_self();
    EXPECT_EQ(fchdir(home), 0);
    close(home);
    config_block = saved;
    ASSERT_GE(handle, 0);
    ASSERT_EQ(fstat(handle, &got), 0);
    close(handle);
    EXPECT_EQ(got.st_size, 12);
}

// The one rule for positions near 4 GiB, on raw header bytes: what fits in
// front of byte 2^32 - 1 ends where its data ends, what would run past it
// gives 0; bytes past the limit are never looked at.
TEST(ArchiveLimit, EntriesEndInFrontOfTheLimitOrNotAtAll) {
    const uint64_t limit = ARC_FILE_LIMIT;
    auto header = [](int type, uint32_t size) {
        Bytes h = arc_header(type, "A", size, 0, 0, 0, size);
        h.resize(ARC_HEADER_SIZE);
        return h;
    };
    struct Case { Bytes raw; uint64_t at, end; } cases[] = {
        {header(2, 100), 1000, 1129},
        {header(1, 100), 1000, 1125},
        {{0x1A, 0x00}, 1000, 1002},
        {{0x1A, 0x00}, limit - 2, limit},
        {{0x1A, 0x00}, limit - 1, 0},
        {{0x1A, 0x00}, limit, 0},
        {header(2, 0), limit - 29, limit},
        {header(2, 1), limit - 29, 0},
        {header(2, 0), limit - 28, 0},
        {header(1, 4), limit - 29, limit},
        {header(10, 0xFFFFFFFFu), 0, 0},
        {header(10, 0xFFFFFFFFu - 29 - 1), 0, limit - 1},
        {header(8, 16), 0x100000000ull, 0},
        {header(8, 16), 0xFFFFFFFFFFFFFFF0ull, 0},
        {{0x1A, 0x00}, 0xFFFFFFFFFFFFFFFFull, 0},
    };
    for (const Case& c : cases) {
        Bytes raw = c.raw;
        raw.resize(ARC_HEADER_SIZE, 0xEE);
        EXPECT_EQ(arc_entry_end(raw.data(), c.at), c.end) << "type " << int(raw[1]) << " at " << c.at;
    }
}

TEST(DosTime, FieldsAndOutOfRangeValues) {
    // 2025-02-13 14:35:26
    uint16_t date = static_cast<uint16_t>((45 << 9) | (2 << 5) | 13);
    uint16_t time = static_cast<uint16_t>((14 << 11) | (35 << 5) | 13);
    EXPECT_EQ(platform_dos_to_unix(time, date), dos_to_unix(date, time));
    // Month 0, day 0 and seconds 60 or more come out as a sane time near the
    // intended one, never as an error.
    uint16_t bad_date = static_cast<uint16_t>(45 << 9);
    uint16_t bad_time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 31);
    int64_t t = platform_dos_to_unix(bad_time, bad_date);
    int64_t jan1 = dos_to_unix(static_cast<uint16_t>((45 << 9) | (1 << 5) | 1), 0);
    EXPECT_GE(t, jan1);
    EXPECT_LT(t, jan1 + 86400);
    EXPECT_GT(platform_dos_to_unix(0xFFFF, 0xFFFF), 0);
}

TEST(EntryNames, SafeAndHostile) {
    struct Case { const char name[14]; bool safe; } cases[] = {
        {"README.TXT", true}, {"A", true}, {"ABCDEFGH.XYZ", true}, {".PROFILE", true},
        {"", false}, {".", false}, {"..", false}, {"A/B", false}, {"..\\X", false},
        {"/ETC", false}, {"A\tB", false}, {"A\x7F", false}, {"\x1B[2J", false},
        {"ABCDEFGHIJKLM", false},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_name_is_safe(c.name) != 0, c.safe) << c.name;
}

static DecodeSink test_sink;
// The file the sink tests' entries read nothing from.
static BufferedFile test_in_file;

// A sink on a fresh file in `work`, with a buffer of `size` bytes (at most
// 4096), and an entry writing into it at most `bound` bytes, with the
// run-length stage's last literal `rle_last`.
static DecodeEntry out_file_open(const TempDir& work, uint16_t size, uint32_t bound = 0xFFFFFFFFu,
                                 unsigned char rle_last = 0) {
    static unsigned char buf[4096];
    int fd = open(work.file("out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    sink_begin(&test_sink, fd, buf, size, 1);
    DecodeEntry e;
    decode_begin(&e, &test_in_file, &test_sink, 2, 0, bound, 0, rle_last);
    return e;
}

// Flushes and closes the sink's file; what the file holds.
static Bytes out_file_close(const TempDir& work) {
    sink_flush(&test_sink);
    close(test_sink.fd);
    return read_file(work.file("out"));
}

// Feeds bytes through the run-length stage into a real output file, as two
// entries, the second starting with the stage the first left.
static Bytes rle_run(const Bytes& first, const Bytes& second = Bytes()) {
    TempDir work;
    DecodeEntry e = out_file_open(work, 4096);
    SinkWindow w;
    sink_open(&w, &e);
    RleState r = e.rle;
    for (unsigned char b : first) rle_put_window(&r, &w, b);
    r.escaped = 0;
    for (unsigned char b : second) rle_put_window(&r, &w, b);
    sink_close(&w);
    return out_file_close(work);
}

TEST(RunLength, Expansion) {
    struct Case { Bytes in; Bytes out; } cases[] = {
        {{0x41, 0x90, 0x05}, Bytes(5, 0x41)},
        {{0x90, 0x00}, {0x90}},
        {{0x41, 0x90, 0x00, 0x90, 0x03}, {0x41, 0x90, 0x41, 0x41}},
        {{0x41, 0x90, 0x01}, {0x41}},
        {{0x41, 0x90, 0x90}, Bytes(144, 0x41)},
        {{0x41, 0x90, 0xFF}, Bytes(255, 0x41)},
        {{0x41, 0x90}, {0x41}},
    };
    for (const Case& c : cases) EXPECT_EQ(rle_run(c.in), c.out);
}

// The same stream through the stage a byte at a time and in blocks of
// assorted sizes, with an output buffer of `buffer_size` bytes.
static void rle_block_run(const Bytes& in, uint16_t buffer_size, Bytes* by_byte, Bytes* by_block) {
    for (int blocks = 0; blocks < 2; blocks++) {
        TempDir work;
        DecodeEntry e = out_file_open(work, buffer_size, 0xFFFFFFFFu, 0x41);
        SinkWindow w;
        sink_open(&w, &e);
        RleState r = e.rle;
        if (blocks) {
            for (size_t at = 0, len = 0; at < in.size(); len = (len * 7 + 3) % 23) {
                size_t n = len < in.size() - at ? len : in.size() - at;
                rle_put_block(&r, &w, in.data() + at, n);
                at += n;
            }
        } else {
            for (unsigned char b : in) rle_put_window(&r, &w, b);
        }
        sink_close(&w);
        Bytes out = out_file_close(work);
        out.push_back(static_cast<unsigned char>(r.escaped));  // the state the stage ends in
        out.push_back(r.last);
        *(blocks ? by_block : by_byte) = out;
    }
}

TEST(RunLength, BlocksAsBytes) {
    // Escapes at the start, in the middle and at the end of blocks, runs of
    // up to 255 across the end of a small buffer, literal 0x90s.
    Bytes in;
    for (int i = 0; i < 3000; i++) {
        unsigned v = static_cast<unsigned>(i * 2654435761u) >> 24;
        if (v < 40) {
            in.push_back(0x90);
            in.push_back(static_cast<unsigned char>(v < 8 ? 0 : v * 6));
        } else {
            in.push_back(static_cast<unsigned char>(v));
        }
    }
    in.push_back(0x90);
    for (uint16_t size : {1, 3, 200, 4096}) {
        Bytes a, b;
        rle_block_run(in, size, &a, &b);
        EXPECT_TRUE(a == b) << size;
    }
}

TEST(RunLength, LastLiteralSurvivesEntriesAndEscapeDoesNot) {
    EXPECT_EQ(rle_run({0x90, 0x03}), Bytes(2, 0x00));
    // The first entry ends on a pending escape; the second starts normal and
    // repeats the first entry's last literal.
    EXPECT_EQ(rle_run({0x37, 0x90}, {0x90, 0x03}), Bytes({0x37, 0x37, 0x37}));
}

// Feeds bytes through the output window (one at a time, then as reversed
// strings of growing length, then as blocks) into a real output file with a
// small buffer, at most `bound` of them.
static Bytes window_run(const Bytes& data, uint16_t buffer_size, uint32_t bound, DecodeEntry* e) {
    TempDir work;
    *e = out_file_open(work, buffer_size, bound);
    SinkWindow w;
    sink_open(&w, e);
    size_t third = data.size() / 3, at = 0;
    for (; at < third; at++) sink_put(&w, data[at]);
    for (size_t len = 1; at < 2 * third; len++) {
        size_t n = len < 2 * third - at ? len : 2 * third - at;
        Bytes reversed(data.begin() + at, data.begin() + at + n);
        std::reverse(reversed.begin(), reversed.end());
        sink_put_reversed(&w, reversed.data(), reversed.data() + n);
        at += n;
    }
    // Blocks of growing size, most of them across the end of the buffer.
    for (size_t len = 1; at < data.size(); len = len * 3 + 1) {
        size_t n = len < data.size() - at ? len : data.size() - at;
        sink_put_block(&w, data.data() + at, n);
        at += n;
    }
    sink_close(&w);
    return out_file_close(work);
}

TEST(SinkWindow, SameBytesAndCrcAsOneByOne) {
    Bytes data;
    for (int i = 0; i < 20000; i++) data.push_back(static_cast<unsigned char>(i * 7 + (i >> 5)));
    for (uint16_t size : {1, 2, 61, 1000, 4096}) {
        DecodeEntry e;
        EXPECT_TRUE(window_run(data, size, 0xFFFFFFFFu, &e) == data) << size;
        EXPECT_EQ(e.crc, crc16_of(data)) << size;
        EXPECT_EQ(e.stop, DECODE_GOING) << size;
    }
}

// The entry's bound: exactly that many bytes reach the file, whichever way
// they come, and a byte more stops the entry; as many as the bound do not.
TEST(SinkWindow, BoundKeepsExactlyThatManyBytes) {
    Bytes data;
    for (int i = 0; i < 20000; i++) data.push_back(static_cast<unsigned char>(i * 13 + (i >> 3)));
    for (uint16_t size : {1, 61, 4096})
        for (uint32_t bound : {0u, 1u, 100u, 6666u, 13333u, 19999u, 20000u}) {
            DecodeEntry e;
            Bytes out = window_run(data, size, bound, &e);
            EXPECT_TRUE(out == Bytes(data.begin(), data.begin() + bound)) << size << " " << bound;
            EXPECT_EQ(e.stop, bound < data.size() ? DECODE_STOP_BOUND : DECODE_GOING) << size << " " << bound;
            EXPECT_EQ(e.crc, crc16_of(out)) << size << " " << bound;
        }
}

// The sink's rule, whatever its buffer's size: the file never holds more
// than a plain buffered copy through one unit would have written (each full
// unit once the byte after it has come), after each catch-up exactly that
// much, and after the flush every byte.
TEST(Sink, WritesAsABufferedCopyThroughOneUnit) {
    for (unsigned units : {1u, 3u, 16u})
        for (uint16_t unit : {1, 7, 100}) {
            TempDir work;
            std::vector<unsigned char> buf(static_cast<size_t>(unit) * units);
            int fd = open(work.file("out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            DecodeSink s;
            sink_begin(&s, fd, buf.data(), unit, units);
            DecodeEntry e;
            decode_begin(&e, &test_in_file, &s, 2, 0, 0xFFFFFFFFu, 0, 0);
            auto file_size = [&] {
                struct stat st;
                fstat(fd, &st);
                return static_cast<uint32_t>(st.st_size);
            };
            Bytes data;
            SinkWindow w;
            sink_open(&w, &e);
            for (uint32_t p = 1; p <= 1500; p++) {
                data.push_back(static_cast<unsigned char>(p * 11 + (p >> 4)));
                sink_put(&w, data.back());
                uint32_t plain = (p - 1) / unit * unit;
                std::string context = std::to_string(units) + " units of " + std::to_string(unit) + ", byte " +
                                      std::to_string(p);
                if (p % 37 == 0 || p % 100 == 1) {
                    sink_close(&w);
                    sink_catch_up(&s);
                    sink_open(&w, &e);
                    ASSERT_EQ(file_size(), plain) << context;
                } else {
                    ASSERT_LE(file_size(), plain) << context;
                }
            }
            sink_close(&w);
            EXPECT_EQ(e.crc, crc16_of(data));
            sink_flush(&s);
            close(fd);
            EXPECT_TRUE(read_file(work.file("out")) == data) << units << " units of " << unit;
        }
}

TEST(History, ShiftKeepsTheLastPositionsAndMovesThemDownBeforeTheyWrap) {
    // A history whose positions are about to pass HISTORY_REBASE, and one
    // far below it, each without and with slots: every one keeps its last
    // bytes (and slots), each at its old position less what the shift
    // reports; positions that were dropped read as 0, which is never held.
    for (int with_slots = 0; with_slots < 2; with_slots++) {
        uint32_t full = with_slots ? HISTORY_SLOTS_FULL : HISTORY_FULL;
        uint32_t keep = with_slots ? HISTORY_SLOTS_KEEP : HISTORY_KEEP;
        for (uint32_t base : {1u, static_cast<uint32_t>(HISTORY_REBASE) - 5000u}) {
            History h;
            history_begin(&h, with_slots, 0);
            h.base = base;
            h.now = h.sent = base + full + 7;
            for (uint32_t i = 0; i < h.now - h.base; i++) {
                history_bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
                if (with_slots) history_slots[i] = static_cast<uint16_t>(i * 13);
            }
            uint32_t old_base = h.base, old_now = h.now;
            DecodeEntry e;
            decode_begin(&e, &test_in_file, &test_sink, 10, 0, 0, 0, 0);
            SinkWindow w = {};
            w.entry = &e;
            RleState r = {0, 0};
            uint32_t moved = history_shift(&h, &w, &r);
            EXPECT_EQ(moved != 0, old_now > HISTORY_REBASE) << base;
            EXPECT_EQ(h.now, old_now - moved);
            EXPECT_EQ(h.now - h.base, keep);
            for (uint32_t pos = old_now - keep; pos < old_now; pos++) {
                uint32_t i = pos - old_base, at = history_moved(pos, moved);
                ASSERT_TRUE(history_holds(&h, at)) << pos;
                ASSERT_EQ(*history_at(&h, at), static_cast<unsigned char>(i * 7 + (i >> 8))) << pos;
                if (with_slots) ASSERT_EQ(*history_slot_at(&h, at), static_cast<uint16_t>(i * 13)) << pos;
            }
            EXPECT_FALSE(history_holds(&h, history_moved(old_now - keep - 1, moved)));
            EXPECT_FALSE(history_holds(&h, history_moved(0, moved)));
        }
    }
}
