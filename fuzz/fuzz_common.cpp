// Shared pieces of the fuzz targets.
#include "fuzz/fuzz_common.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "bufio/bufio.h"
#include "decode/rle.h"
#include "decode/sink.h"
#include "driver/extract.h"
#include "fuzz/fuzz_platform.h"
#include "platform/platform.h"

void fuzz_quiet_console() {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (null_fd > 1) close(null_fd);
}

int fuzz_memfd(const char* name) {
    int fd = memfd_create(name, 0);
    if (fd < 0) fuzz_fail("memfd_create");
    return fd;
}

void fuzz_memfd_set(int fd, const uint8_t* data, size_t size) {
    if (ftruncate(fd, 0) != 0) fuzz_fail("ftruncate");
    size_t done = 0;
    while (done < size) {
        ssize_t k = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (k <= 0) fuzz_fail("pwrite");
        done += static_cast<size_t>(k);
    }
    lseek(fd, 0, SEEK_SET);
}

std::vector<unsigned char> fuzz_memfd_get(int fd) {
    std::vector<unsigned char> out(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t k = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (k <= 0) fuzz_fail("pread");
        done += static_cast<size_t>(k);
    }
    return out;
}

void fuzz_reset_state() {
    memset(&in_file, 0, sizeof in_file);
    memset(&out_file, 0, sizeof out_file);
    crc16 = 0;
    input_remaining = 0;
    rle_escaped = 0;
    rle_last = 0;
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

struct FuzzDecodeCall {
    uint32_t size;
    unsigned char type;
    uint16_t crc;
};

static void fuzz_decode_body(void* arg) {
    FuzzDecodeCall* c = static_cast<FuzzDecodeCall*>(arg);
    c->crc = decode_entry(c->size, c->type);
    bf_flush(&out_file);
}

int fuzz_decode_files(int in_fd, unsigned char* in_buffer, int out_fd, unsigned char* out_buffer,
                      uint16_t capacity, uint32_t size, unsigned char type, uint16_t* crc) {
    in_file.fd = in_fd;
    bf_init(&in_file, in_buffer, capacity);
    out_file.fd = out_fd;
    bf_init(&out_file, out_buffer, capacity);
    FuzzDecodeCall call = {size, type, 0};
    int status = fuzz_run_until_exit(fuzz_decode_body, &call);
    *crc = call.crc;
    return status;
}

FuzzDecodeRun fuzz_decode_run(int in_fd, int out_fd, int console_fd, uint16_t capacity, uint32_t size,
                              unsigned char type, unsigned char rle_last_value, uint64_t write_limit) {
    static unsigned char in_buffer[65000], out_buffer[65000];
    fuzz_reset_state();
    rle_last = rle_last_value;
    fuzz_watch_reset(write_limit);
    out_flush();
    int saved = dup(1);
    dup2(console_fd, 1);
    FuzzDecodeRun r;
    r.status = fuzz_decode_files(in_fd, in_buffer, out_fd, out_buffer, capacity, size, type, &r.crc);
    out_flush();
    dup2(saved, 1);
    close(saved);
    r.input_position = bf_tell(&in_file);
    r.rle_escaped = rle_escaped;
    r.rle_last = rle_last;
    return r;
}
