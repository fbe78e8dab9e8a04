// What the fuzz targets watch of the platform layer: the real POSIX
// services (platform/posix.cpp, linked as they are), with read_bytes and
// write_bytes reached through the linker's --wrap (fuzz/CMakeLists.txt),
// so that reads at the end of a file and bytes written are counted and
// writes can fall short as on a full disk; a target can then tell a
// decoder that keeps reading past the end of its input.
#pragma once

#include <stdint.h>

struct FuzzWatch {
    unsigned end_reads;       // read_bytes calls that delivered nothing
    uint64_t bytes_written;   // through write_bytes, all handles
    uint64_t write_limit;     // writes beyond this fall short, as on a full disk
};

extern FuzzWatch fuzz_watch;

// Starts a fresh watch: counters at 0, the given write limit.
void fuzz_watch_reset(uint64_t write_limit);
