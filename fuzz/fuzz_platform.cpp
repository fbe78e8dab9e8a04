// The watch over the platform layer's reads and writes. The linker sends
// every call of read_bytes and write_bytes from another unit here
// (`--wrap`, by their mangled names) and the real services are reached as
// `__real_...`; nothing of the layer itself is compiled differently.
#include "fuzz/fuzz_platform.h"

#include "platform/platform.h"

FuzzWatch fuzz_watch;

void fuzz_watch_reset(uint64_t write_limit) {
    fuzz_watch.end_reads = 0;
    fuzz_watch.bytes_written = 0;
    fuzz_watch.write_limit = write_limit;
}

// read_bytes(int, FarPtr, FarCount) and write_bytes(...), as the linker names them.
extern "C" FarCount __real__Z10read_bytesiPhj(int handle, FarPtr buffer, FarCount count);
extern "C" FarCount __real__Z11write_bytesiPhj(int handle, FarPtr buffer, FarCount count);

extern "C" FarCount __wrap__Z10read_bytesiPhj(int handle, FarPtr buffer, FarCount count) {
    FarCount n = __real__Z10read_bytesiPhj(handle, buffer, count);
    if (n == 0 && count != 0) fuzz_watch.end_reads++;
    return n;
}

extern "C" FarCount __wrap__Z11write_bytesiPhj(int handle, FarPtr buffer, FarCount count) {
    uint64_t room = fuzz_watch.write_limit > fuzz_watch.bytes_written
                        ? fuzz_watch.write_limit - fuzz_watch.bytes_written
                        : 0;
    FarCount asked = room < count ? static_cast<FarCount>(room) : count;
    FarCount n = asked == 0 ? 0 : __real__Z11write_bytesiPhj(handle, buffer, asked);
    fuzz_watch.bytes_written += n;
    return n;
}
