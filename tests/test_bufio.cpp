// The buffered file against a real file: positioning inside and outside the
// read-ahead, which asks the handle nothing, reads through and past the
// buffer, the end of the file.
#include <fcntl.h>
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
    void TearDown() override { close(f.fd); }
    long handle_position() { return lseek(f.fd, 0, SEEK_CUR); }
};

TEST_F(BufioTest, FreshStreamStandsAtZero) {
    open_with(100, 64);
    EXPECT_EQ(bf_tell(&f), 0);
    bf_seek(&f, 0);
    EXPECT_EQ(handle_position(), 0);
    EXPECT_EQ(bf_getc(&f), pattern(0));
}

TEST_F(BufioTest, SeekInsideAndOutsideReadAhead) {
    open_with(3000, 1000);
    for (int i = 0; i < 1010; i++) ASSERT_EQ(bf_getc(&f), pattern(i));
    // The buffer stands for 1000..1999, ten bytes of it consumed.
    bf_seek(&f, 2000);
    EXPECT_EQ(handle_position(), 2000);
    EXPECT_EQ(bf_getc(&f), pattern(2000));

    // The buffer now holds 2000..2999: 1005 lies before it.
    bf_seek(&f, 1000 + 5);
    EXPECT_EQ(bf_tell(&f), 1005);
    EXPECT_EQ(bf_getc(&f), pattern(1005));
    EXPECT_EQ(bf_tell(&f), 1006);

    // Buffer now 1005..2004; one byte before it leaves the buffer.
    bf_seek(&f, 1004);
    EXPECT_EQ(handle_position(), 1004);
    EXPECT_EQ(bf_getc(&f), pattern(1004));
    // Buffer now 1004..2003: within it the handle stays.
    bf_seek(&f, 1004 + 5);
    EXPECT_EQ(handle_position(), 2004);
    EXPECT_EQ(bf_getc(&f), pattern(1009));
}

TEST_F(BufioTest, FarTargetsNeverWrapIntoTheBuffer) {
    open_with(70000, 1000);
    bf_getc(&f);
    bf_seek(&f, 65536 + 500);
    EXPECT_EQ(bf_getc(&f), pattern(65536 + 500));
    bf_seek(&f, 65536 + 504);
    EXPECT_EQ(bf_getc(&f), pattern(65536 + 504));
    bf_seek(&f, 70000 - 10);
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
    EXPECT_EQ(bf_read(far_near(dest), 0, &f), 0);
    EXPECT_EQ(bf_tell(&f), 0);
    for (int i = 0; i < 10; i++) bf_getc(&f);
    // Ten bytes of read-ahead, thirty wanted: ten copied, twenty read straight.
    EXPECT_EQ(bf_read(far_near(dest), 30, &f), 30);
    for (int i = 0; i < 30; i++) ASSERT_EQ(dest[i], pattern(10 + i)) << i;
    EXPECT_EQ(bf_tell(&f), 40);
    EXPECT_EQ(handle_position(), 40);
    // A short read through the buffer keeps the rest as read-ahead.
    EXPECT_EQ(bf_read(far_near(dest), 5, &f), 5);
    EXPECT_EQ(dest[0], pattern(40));
    EXPECT_EQ(handle_position(), 60);
    EXPECT_EQ(bf_getc(&f), pattern(45));
    // At the end only what is there.
    bf_seek(&f, 95);
    EXPECT_EQ(bf_read(far_near(dest), 30, &f), 5);
    EXPECT_EQ(dest[4], pattern(99));
    EXPECT_EQ(bf_read(far_near(dest), 30, &f), 0);
}

TEST_F(BufioTest, SeeksWithinTheReadAheadMoveNoHandle) {
    // The position is kept in the record: telling it and seeking inside
    // what was read ask nothing of the handle, which stays past the
    // read-ahead; a seek outside it moves the handle there.
    open_with(100, 32);
    EXPECT_EQ(bf_tell(&f), 0);
    for (int i = 0; i < 3; i++) bf_getc(&f);
    EXPECT_EQ(handle_position(), 32);
    EXPECT_EQ(bf_tell(&f), 3);
    for (long to : {0L, 31L, 32L, 5L}) {
        bf_seek(&f, to);
        EXPECT_EQ(handle_position(), 32) << to;
        EXPECT_EQ(bf_tell(&f), to);
    }
    EXPECT_EQ(bf_getc(&f), pattern(5));
    bf_seek(&f, 40);
    EXPECT_EQ(handle_position(), 40);
    EXPECT_EQ(bf_getc(&f), pattern(40));
}

TEST_F(BufioTest, StartsWhereTheHandleStands) {
    open_with(100, 16);
    lseek(f.fd, 70, SEEK_SET);
    bf_init(&f, buffer.data(), 16);
    EXPECT_EQ(bf_tell(&f), 70);
    EXPECT_EQ(bf_getc(&f), pattern(70));
}

TEST_F(BufioTest, DirectReadsLeaveNoStaleReadAhead) {
    // After a read straight into the caller's memory the buffer no longer
    // lies in front of the handle: a seek back into it reads the file again.
    open_with(300, 20);
    bf_getc(&f);
    unsigned char dest[100];
    bf_seek(&f, 20);
    EXPECT_EQ(bf_read_direct(far_near(dest), 100, &f), 100);
    EXPECT_EQ(dest[99], pattern(119));
    EXPECT_EQ(bf_tell(&f), 120);
    bf_seek(&f, 5);
    EXPECT_EQ(bf_getc(&f), pattern(5));
    bf_seek(&f, 290);
    EXPECT_EQ(bf_read_direct(far_near(dest), 100, &f), 10);
    EXPECT_EQ(bf_tell(&f), 300);
}

}  // namespace
