// The buffered file against a real file: positioning inside and outside the
// read-ahead, direct reads past the buffer, pending writes and seeks back
// into them, flushing in every state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bufio/bufio.h"
#include "tests/harness.h"

namespace {

// Seven times i alone would repeat every 256 bytes. The i / 251 term shifts it, so pattern(0) is 0
// but pattern(256) is 1, and a read that is off by 256 shows.
unsigned char pattern(long i) { return static_cast<unsigned char>((i * 7 + i / 251) & 0xFF); }

struct BufioTest : ::testing::Test {
    TempDir dir;
    BufferedFile f{};
    Bytes buffer;
    // Declared after dir, because members are initialized in order and this one uses it.
    std::string path = dir.file("data");

    void open_with(long length, uint16_t capacity, int flags = O_RDONLY) {
        Bytes data(length);
        for (long i = 0; i < length; i++) data[i] = pattern(i);
        write_file(path, data);
        buffer.assign(capacity, 0);
        f.fd = open(path.c_str(), flags);
        bf_init(&f, buffer.data(), capacity);
    }
    // Each test must have opened f.fd, since f{} leaves it at 0, which is standard input. Closing
    // the handle writes no pending bytes, so tests flush before they read the file back.
    void TearDown() override { close(f.fd); }
    // Seeking by 0 only reports the kernel's offset. It differs from bf_tell while the buffer
    // holds read-ahead or pending bytes.
    long handle_position() { return lseek(f.fd, 0, SEEK_CUR); }
    long file_size() {
        struct stat st;
        fstat(f.fd, &st);
        return st.st_size;
    }
};

TEST_F(BufioTest, FreshStreamStandsAtZero) {
    open_with(100, 64);
    EXPECT_EQ(bf_tell(&f), 0);
    bf_seek(&f, 0, 0);
    EXPECT_EQ(handle_position(), 0);
    EXPECT_EQ(bf_getc(&f), pattern(0));
}

TEST_F(BufioTest, SeekInsideAndOutsideReadAhead) {
    open_with(3000, 1000);
    for (int i = 0; i < 1010; i++) ASSERT_EQ(bf_getc(&f), pattern(i));
    // The buffer stands for 1000..1999, ten bytes of it consumed.
    bf_seek(&f, 2000, 0);
    EXPECT_EQ(f.rcount, 0);
    EXPECT_EQ(handle_position(), 2000);
    EXPECT_EQ(bf_getc(&f), pattern(2000));

    // The buffer now holds 2000..2999: 1005 lies before it.
    bf_seek(&f, 1000 + 5, 0);
    EXPECT_EQ(bf_tell(&f), 1005);
    EXPECT_EQ(bf_getc(&f), pattern(1005));
    EXPECT_EQ(bf_tell(&f), 1006);

    // Buffer now 1005..2004; one byte before it leaves the buffer.
    bf_seek(&f, 1004, 0);
    EXPECT_EQ(f.rcount, 0);
    EXPECT_EQ(f.nread, 0);
    EXPECT_EQ(bf_getc(&f), pattern(1004));
    bf_seek(&f, 1004 + 5, 0);
    // The refill at 1004 holds 1004..2003. Position 1009 lies inside it, so the buffer is kept and
    // 1000 - 5 bytes are left.
    EXPECT_EQ(f.rcount, 995);
    EXPECT_EQ(bf_getc(&f), pattern(1009));
}

TEST_F(BufioTest, FarTargetsNeverWrapIntoTheBuffer) {
    open_with(70000, 1000);
    bf_getc(&f);
    // The buffer holds 0..999. Cut to 16 bits, the target 66036 would be 500 and look as if it lay
    // inside.
    bf_seek(&f, 65536 + 500, 0);
    EXPECT_EQ(bf_getc(&f), pattern(65536 + 500));
    // Counted from the reader's position, 66037, and not from the handle, which is further on
    // after the read-ahead.
    bf_seek(&f, 3, 1);
    EXPECT_EQ(bf_getc(&f), pattern(65536 + 504));
    bf_seek(&f, -10, 2);
    EXPECT_EQ(bf_tell(&f), 69990);
    EXPECT_EQ(bf_getc(&f), pattern(69990));
}

TEST_F(BufioTest, ByteValuesAndEndOfFile) {
    Bytes data = {0xFF, 0x00, 0x80};
    write_file(path, data);
    // Two bytes of buffer for three of data force a refill. The 0xFF must come back as 255,
    // distinct from the -1 of the end.
    buffer.assign(2, 0);
    f.fd = open(path.c_str(), O_RDONLY);
    bf_init(&f, buffer.data(), 2);
    EXPECT_EQ(bf_getc(&f), 255);
    EXPECT_EQ(bf_getc(&f), 0);
    EXPECT_EQ(bf_getc(&f), 0x80);
    EXPECT_EQ(bf_getc(&f), -1);
    EXPECT_EQ(bf_getc(&f), -1);
}

TEST_F(BufioTest, ReadsThroughAndPastTheBuffer) {
    open_with(100, 20);
    unsigned char dest[64];
    EXPECT_EQ(bf_read(dest, 0, &f), 0);
    EXPECT_EQ(bf_tell(&f), 0);
    for (int i = 0; i < 10; i++) bf_getc(&f);
    // Ten bytes of read-ahead, thirty wanted: ten copied, twenty read straight.
    EXPECT_EQ(bf_read(dest, 30, &f), 30);
    for (int i = 0; i < 30; i++) ASSERT_EQ(dest[i], pattern(10 + i)) << i;
    EXPECT_EQ(f.rcount, 0);
    EXPECT_EQ(bf_tell(&f), 40);
    // A short read through the buffer keeps the rest as read-ahead.
    EXPECT_EQ(bf_read(dest, 5, &f), 5);
    EXPECT_EQ(dest[0], pattern(40));
    EXPECT_EQ(f.rcount, 15);
    // At the end only what is there.
    bf_seek(&f, 95, 0);
    EXPECT_EQ(bf_read(dest, 30, &f), 5);
    EXPECT_EQ(dest[4], pattern(99));
    EXPECT_EQ(bf_read(dest, 30, &f), 0);
}

TEST_F(BufioTest, FullBufferWritesOnlyOnTheNextByte) {
    open_with(0, 16, O_RDWR);
    for (int i = 0; i < 16; i++) bf_putc(pattern(i), &f);
    EXPECT_EQ(file_size(), 0);
    // The 17th byte finds the buffer full: the 16 are written out and it becomes the first byte of
    // the emptied buffer.
    bf_putc(pattern(16), &f);
    EXPECT_EQ(file_size(), 16);
    EXPECT_EQ(buffer[0], pattern(16));
    EXPECT_EQ(bf_tell(&f), 17);
    bf_flush(&f);
    Bytes want(17);
    for (int i = 0; i < 17; i++) want[i] = pattern(i);
    EXPECT_EQ(read_file(path), want);
}

TEST_F(BufioTest, SeekBackIntoPendingBytes) {
    open_with(0, 64, O_RDWR);
    for (unsigned char b : {1, 2, 3, 4, 5}) bf_putc(b, &f);
    EXPECT_EQ(bf_tell(&f), 5);
    bf_seek(&f, 2, 0);
    // wcount is the room left from the current position, so it grows again on a seek back.
    EXPECT_EQ(f.wcount, 64 - 2);
    EXPECT_EQ(file_size(), 0);
    bf_putc(9, &f);
    bf_putc(8, &f);
    bf_flush(&f);
    // The 5 behind the position is still written. The handle then goes back to 4, where the caller
    // stands.
    EXPECT_EQ(read_file(path), Bytes({1, 2, 9, 8, 5}));
    EXPECT_EQ(handle_position(), 4);
}

TEST_F(BufioTest, SeekPastPendingBytesWritesThemFirst) {
    open_with(0, 64, O_RDWR);
    for (unsigned char b : {1, 2, 3}) bf_putc(b, &f);
    bf_seek(&f, 10, 0);
    EXPECT_EQ(file_size(), 3);
    EXPECT_EQ(handle_position(), 10);
    bf_putc(7, &f);
    bf_flush(&f);
    // Bytes 3 to 9 were not written by anyone; the system fills the gap with zeros.
    EXPECT_EQ(read_file(path), Bytes({1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 7}));
}

TEST_F(BufioTest, FlushGivesReadAheadBack) {
    open_with(100, 32);
    bf_flush(&f);  // empty: nothing moves
    EXPECT_EQ(handle_position(), 0);
    for (int i = 0; i < 3; i++) bf_getc(&f);
    EXPECT_EQ(handle_position(), 32);
    bf_flush(&f);
    // The handle stood at 32, and the 29 unread bytes are given back.
    EXPECT_EQ(handle_position(), 3);
    EXPECT_EQ(bf_getc(&f), pattern(3));
}

}  // namespace
