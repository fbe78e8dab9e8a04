// What the fuzz targets share: a quiet console, in-memory files and one
// decoding as extraction runs it. The extractor keeps no state between two
// runs or entries but what its records hold, so that nothing is reset.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "decode/entry.h"

// Standard input and output become /dev/null: every overwrite question is
// answered with no key, and the console output goes nowhere.
void fuzz_quiet_console();
// An anonymous in-memory file.
int fuzz_memfd(const char* name);
// Makes the file hold exactly these bytes, positioned at its start.
void fuzz_memfd_set(int fd, const uint8_t* data, size_t size);
std::vector<unsigned char> fuzz_memfd_get(int fd);
uint16_t fuzz_crc16(const unsigned char* p, size_t n);

// One decoding: the entry and how its files are set up.
struct FuzzDecodeSetup {
    int in_fd;                // the entry's data and whatever follows it
    int out_fd;
    int console_fd;           // standard output meanwhile, or -1 to leave it
    uint16_t capacity;        // of both stream buffers
    unsigned char type;
    uint32_t compressed_size;
    uint32_t original_size;
    uint16_t header_crc;
    unsigned char rle_last;   // left over from an earlier entry
    uint64_t write_limit;     // writes beyond this fall short, as on a full disk
    int reference;            // the reference paths alone
};

// What one decoding leaves behind.
struct FuzzDecodeRun {
    DecodeResult result;
    DecodeStop stop;
    uint16_t crc;             // of the bytes the decoder took
    uint32_t input_position;  // where the entry's buffered file stands afterwards
    unsigned char rle_last;   // the run-length stage's state afterwards
};

// Decodes one entry with `decode_entry` (or its reference) from a fresh
// state, a buffered file over in_fd and a sink over out_fd (its buffer as the
// extractor's, of `capacity` units), drawing the cells as the extractor
// does, and writes the rest.
FuzzDecodeRun fuzz_decode_run(const FuzzDecodeSetup& s);
// Reports a broken property and stops the fuzzer with a crash report.
[[noreturn]] void fuzz_fail(const char* what);
