// Run-length encoder. A run of 0x90 bytes is never counted: the decoder
// repeats the last byte that stood as itself, and 0x90 only ever arrives
// escaped.
#include "encode/rle_encode.h"

#include <stddef.h>

#include <memory>

std::vector<unsigned char> rle_encode(const std::vector<unsigned char>& data) {
    // Written through a pointer into room for the worst case (every byte
    // 0x90, two bytes each), then copied out at its size.
    size_t n = data.size();
    std::unique_ptr<unsigned char[]> room(new unsigned char[2 * n + 16]);
    unsigned char* o = room.get();
    const unsigned char* d = data.data();
    size_t i = 0;
    while (i < n) {
        unsigned char b = d[i];
        if (b == 0x90) {
            *o++ = 0x90;
            *o++ = 0x00;
            i++;
            continue;
        }
        if (i + 1 < n && d[i + 1] != b) {  // the common case: no run
            *o++ = b;
            i++;
            continue;
        }
        size_t run = 1;
        while (i + run < n && run < 255 && d[i + run] == b) run++;
        if (run >= 3) {
            *o++ = b;
            *o++ = 0x90;
            *o++ = static_cast<unsigned char>(run);
        } else {
            for (size_t k = 0; k < run; k++) *o++ = b;
        }
        i += run;
    }
    return std::vector<unsigned char>(room.get(), o);
}
