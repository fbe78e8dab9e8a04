// Shared pieces of the fuzz targets.
#include "fuzz/fuzz_common.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "bufio/bufio.h"
#include "decode/crc16.h"
#include "decode/dispatch.h"
#include "decode/sink.h"
#include "driver/extract.h"
#include "fuzz/fuzz_platform.h"
#include "platform/platform.h"

void fuzz_quiet_console() {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    // If descriptors 0 and 1 were closed at the start, open may itself return 0 or 1, and that one
    // has to stay open.
    if (null_fd > 1) close(null_fd);
}

int fuzz_memfd(const char* name) {
    int fd = memfd_create(name, 0);
    if (fd < 0) fuzz_fail("memfd_create");
    return fd;
}

void fuzz_memfd_set(int fd, const uint8_t* data, size_t size) {
    // Emptying the file first keeps the tail of a longer earlier input from surviving. With size 0
    // the loop never runs, so data may be null.
    if (ftruncate(fd, 0) != 0) fuzz_fail("ftruncate");
    size_t done = 0;
    while (done < size) {
        ssize_t k = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        // A short write goes on from where it stopped; zero counts as failure, or the loop could
        // spin forever.
        if (k <= 0) fuzz_fail("pwrite");
        done += static_cast<size_t>(k);
    }
    // pwrite leaves the file offset alone, so it is set here for readers that start from it.
    lseek(fd, 0, SEEK_SET);
}

std::vector<unsigned char> fuzz_memfd_get(int fd) {
    // The offset of the end is the size; the descriptor is left standing there.
    std::vector<unsigned char> out(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t k = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (k <= 0) fuzz_fail("pread");
        done += static_cast<size_t>(k);
    }
    return out;
}

uint16_t fuzz_crc16(const unsigned char* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) crc = crc16_update(crc, p[i]);
    return crc;
}

void fuzz_fail(const char* what) {
    fprintf(stderr, "fuzz property broken: %s\n", what);
    abort();
}

FuzzDecodeRun fuzz_decode_run(const FuzzDecodeSetup& s) {
    // Static, so two runs cannot overlap in one process. Sized for the largest capacity the
    // targets pick, 65000.
    static unsigned char in_buffer[65000], out_buffer[SFX_OUTPUT_UNITS * 65000];
    fuzz_watch_reset(s.write_limit);
    // Console text still pending goes out before descriptor 1 is switched, and again before it is
    // restored, so each run's text stays in its own file.
    out_flush();
    int saved = -1;
    if (s.console_fd >= 0) {
        saved = dup(1);
        dup2(s.console_fd, 1);
    }
    BufferedFile in_file;
    in_file.fd = s.in_fd;
    bf_init(&in_file, in_buffer, s.capacity);
    DecodeSink sink;
    sink_begin(&sink, s.out_fd, out_buffer, s.capacity, SFX_OUTPUT_UNITS);
    DecodeEntry e;
    decode_begin(&e, &in_file, &sink, s.type, s.compressed_size, s.original_size, s.header_crc, s.rle_last);
    e.show = extract_show;
    FuzzDecodeRun r;
    r.result = s.reference ? decode_entry_reference(&e) : decode_entry(&e);
    sink_flush(&sink);
    // Output still buffered may meet the write limit only in this last flush, so a failure here
    // replaces the decoder's result.
    if (sink.failed) r.result = DECODE_WRITE_FAILED;
    r.stop = e.stop;
    r.crc = e.crc;
    r.rle_last = e.rle.last;
    r.input_position = bf_tell(&in_file);
    out_flush();
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    return r;
}
