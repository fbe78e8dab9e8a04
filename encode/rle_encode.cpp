// Run-length encoder. A run of 0x90 bytes is never counted: the decoder
// repeats the last byte that stood as itself, and 0x90 only ever arrives
// escaped. Runs are cut greedily at 255, wherever the blocks end, so the
// stream does not depend on how the input is split.
#include "encode/rle_encode.h"

void rle_begin(RleEncoder* r) {
    r->last = -1;
    r->run = 0;
}

static unsigned char* rle_put_run(unsigned char* o, int b, unsigned run) {
    if (run >= 3) {
        *o++ = static_cast<unsigned char>(b);
        *o++ = 0x90;
        *o++ = static_cast<unsigned char>(run);
        return o;
    }
    for (unsigned k = 0; k < run; k++) *o++ = static_cast<unsigned char>(b);
    return o;
}

size_t rle_feed(RleEncoder* r, const unsigned char* in, size_t n, unsigned char* out) {
    unsigned char* o = out;
    int last = r->last;
    unsigned run = r->run;
    for (size_t i = 0; i < n; i++) {
        unsigned char b = in[i];
        if (run != 0) {
            if (b == last && run < 255) {
                run++;
                continue;
            }
            o = rle_put_run(o, last, run);
            run = 0;
        }
        if (b == 0x90) {
            *o++ = 0x90;
            *o++ = 0x00;
            continue;
        }
        last = b;
        run = 1;
    }
    r->last = last;
    r->run = run;
    return static_cast<size_t>(o - out);
}

size_t rle_end(RleEncoder* r, unsigned char* out) {
    size_t k = static_cast<size_t>(rle_put_run(out, r->last, r->run) - out);
    r->run = 0;
    return k;
}

std::vector<unsigned char> rle_encode(const std::vector<unsigned char>& data) {
    std::vector<unsigned char> out(2 * data.size() + 6);
    RleEncoder r;
    rle_begin(&r);
    size_t k = rle_feed(&r, data.data(), data.size(), out.data());
    k += rle_end(&r, out.data() + k);
    out.resize(k);
    return out;
}
