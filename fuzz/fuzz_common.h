// What the fuzz targets share: a quiet console, in-memory files, and the
// reset of the extractor's run-wide state between two inputs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Standard input and output become /dev/null: every overwrite question is
// answered with no key, and the console output goes nowhere.
void fuzz_quiet_console();
// An anonymous in-memory file.
int fuzz_memfd(const char* name);
// Makes the file hold exactly these bytes, positioned at its start.
void fuzz_memfd_set(int fd, const uint8_t* data, size_t size);
std::vector<unsigned char> fuzz_memfd_get(int fd);
// Everything the extractor keeps between entries or runs, as at start-up.
void fuzz_reset_state();
uint16_t fuzz_crc16(const unsigned char* p, size_t n);
// Decodes one entry with `decode_entry`: `in_file` over `in_fd` (the entry's
// data and whatever follows it), `out_file` over `out_fd`, both with
// buffers of `capacity` bytes. Returns -1 when the decoder returned, with
// its result in *crc, or the status with which the program would have ended.
int fuzz_decode_files(int in_fd, unsigned char* in_buffer, int out_fd, unsigned char* out_buffer,
                      uint16_t capacity, uint32_t size, unsigned char type, uint16_t* crc);
// What one decoding by `fuzz_decode_run` leaves behind.
struct FuzzDecodeRun {
    int status;               // -1 when the decoder returned, else the exit status
    uint16_t crc;             // the decoder's result
    uint32_t input_position;  // where `in_file` stands afterwards
    uint16_t rle_escaped;     // the run-length stage's state afterwards
    unsigned char rle_last;
};
// Decodes one entry as `fuzz_decode_files` does, from a fresh state with the
// run-length stage's last literal `rle_last`, writes falling short beyond
// `write_limit` bytes, and standard output going to `console_fd`.
FuzzDecodeRun fuzz_decode_run(int in_fd, int out_fd, int console_fd, uint16_t capacity, uint32_t size,
                              unsigned char type, unsigned char rle_last, uint64_t write_limit);
// Reports a broken property and stops the fuzzer with a crash report.
[[noreturn]] void fuzz_fail(const char* what);
