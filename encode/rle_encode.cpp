// Run-length encoder. A run of 0x90 bytes is never counted: the decoder
// repeats the last byte that stood as itself, and 0x90 only ever arrives
// escaped.
#include "encode/rle_encode.h"

#include <stddef.h>

std::vector<unsigned char> rle_encode(const std::vector<unsigned char>& data) {
    std::vector<unsigned char> out;
    out.reserve(data.size() + data.size() / 16 + 16);
    size_t i = 0, n = data.size();
    while (i < n) {
        unsigned char b = data[i];
        if (b == 0x90) {
            out.push_back(0x90);
            out.push_back(0x00);
            i++;
            continue;
        }
        size_t run = 1;
        while (i + run < n && run < 255 && data[i + run] == b) run++;
        if (run >= 3) {
            out.push_back(b);
            out.push_back(0x90);
            out.push_back(static_cast<unsigned char>(run));
        } else {
            out.insert(out.end(), run, b);
        }
        i += run;
    }
    return out;
}
