// Fuzz build of the platform layer. The real services are compiled here
// under other names for the three operations that a fuzz target has to see:
// exit_program, which must return control to the target instead of ending
// the fuzzer, and read_bytes and write_bytes, which are counted. Compiled
// in, the layer's stream buffers can also be handed back between runs.
#define exit_program platform_exit_program
#define read_bytes platform_read_bytes
#define write_bytes platform_write_bytes
#include "platform/posix.cpp"
#undef exit_program
#undef read_bytes
#undef write_bytes

#include "fuzz/fuzz_platform.h"

#include <stdlib.h>

FuzzWatch fuzz_watch;
jmp_buf fuzz_exit_jump;
int fuzz_exit_armed;
int fuzz_exit_status;

void fuzz_buffers_release() {
    posix_arena.used = 0;
}

void fuzz_watch_reset(uint64_t write_limit) {
    fuzz_watch.end_reads = 0;
    fuzz_watch.bytes_written = 0;
    fuzz_watch.write_limit = write_limit;
}

FarCount read_bytes(int handle, FarPtr buffer, FarCount count) {
    FarCount n = platform_read_bytes(handle, buffer, count);
    if (n == 0 && count != 0) fuzz_watch.end_reads++;
    return n;
}

FarCount write_bytes(int handle, FarPtr buffer, FarCount count) {
    uint64_t room = fuzz_watch.write_limit > fuzz_watch.bytes_written
                        ? fuzz_watch.write_limit - fuzz_watch.bytes_written
                        : 0;
    FarCount asked = room < count ? static_cast<FarCount>(room) : count;
    FarCount n = asked == 0 ? 0 : platform_write_bytes(handle, buffer, asked);
    fuzz_watch.bytes_written += n;
    return n;
}

[[noreturn]] void exit_program(int status) {
    out_flush();
    // Outside fuzz_run_until_exit nothing may end the program.
    if (!fuzz_exit_armed) abort();
    fuzz_exit_status = status;
    longjmp(fuzz_exit_jump, 1);
}

int fuzz_run_until_exit(void (*body)(void*), void* arg) {
    fuzz_exit_armed = 1;
    if (setjmp(fuzz_exit_jump) == 0) {
        body(arg);
        fuzz_exit_armed = 0;
        return -1;
    }
    fuzz_exit_armed = 0;
    return fuzz_exit_status;
}
