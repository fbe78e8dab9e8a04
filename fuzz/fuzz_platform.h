// Fuzz build of the platform layer: the real POSIX services, except that
// ending the process becomes a jump back into the fuzz target, and that reads
// at the end of a file and bytes written are counted, so that a target can
// tell a decoder that keeps reading past the end of its input.
#pragma once

#include <setjmp.h>
#include <stdint.h>

struct FuzzWatch {
    unsigned end_reads;       // read_bytes calls that delivered nothing
    uint64_t bytes_written;   // through write_bytes, all handles
    uint64_t write_limit;     // writes beyond this fall short, as on a full disk
};

extern FuzzWatch fuzz_watch;
extern jmp_buf fuzz_exit_jump;
extern int fuzz_exit_armed;
extern int fuzz_exit_status;

// Runs `body` with exit_program jumping back here; returns the exit status,
// or -1 when `body` returned without ending the program.
int fuzz_run_until_exit(void (*body)(void*), void* arg);
// Starts a fresh watch: counters at 0, the given write limit.
void fuzz_watch_reset(uint64_t write_limit);
// Hands the stream buffers back, so that the next run's start-up can take
// them again.
void fuzz_buffers_release();
