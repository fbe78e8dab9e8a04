// Run-length encoder. A run of 0x90 bytes is never counted: the decoder
// repeats the last byte that stood as itself, and 0x90 only ever arrives
// escaped. Runs are cut greedily at 255, wherever the blocks end, so the
// stream does not depend on how the input is split.
#include "encode/rle_encode.h"

#include <stdint.h>
#include <string.h>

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

size_t rle_feed_plain(RleEncoder* r, const unsigned char* in, size_t n, unsigned char* out) {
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

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
namespace {

const uint64_t RLE_ONES = 0x0101010101010101ull, RLE_HIGH = RLE_ONES << 7;

// The high bit of each byte of v that is 0.
inline uint64_t rle_zero_bytes(uint64_t v) {
    return ~(((v & ~RLE_HIGH) + ~RLE_HIGH) | v) & RLE_HIGH;
}

}  // namespace

// Eight bytes at a time where they go on with the run held back, or where
// no run reaches three and none of them is 0x90: then every byte stands as
// itself, those of the run held back (at most two) included, and only the
// run at their end is held back. Anything else goes through the plain path,
// eight bytes at a time.
size_t rle_feed(RleEncoder* r, const unsigned char* in, size_t n, unsigned char* out) {
    unsigned char* o = out;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        memcpy(&x, in + i, 8);
        unsigned char last = static_cast<unsigned char>(r->last);
        unsigned run = r->run;
        // The bytes equal to the one before them; the first is compared
        // with the run held back, if any.
        uint64_t same = rle_zero_bytes(x ^ (x << 8 | last)) & ~static_cast<uint64_t>(run == 0 ? 0x80 : 0);
        if (x == last * RLE_ONES && run != 0 && run <= 255 - 8) {
            r->run = run + 8;  // the run held back goes on
            continue;
        }
        if (run > 2 || rle_zero_bytes(x ^ (0x90 * RLE_ONES)) != 0 || (same & same << 8) != 0 ||
            (run == 2 && (same & 0x80) != 0)) {
            o += rle_feed_plain(r, in + i, 8, o);
            continue;
        }
        o[0] = o[1] = last;
        o += run;
        memcpy(o, &x, 8);
        unsigned held = same >> 63 ? 2 : 1;
        o += 8 - held;
        r->last = static_cast<unsigned char>(x >> 56);
        r->run = held;
    }
    return static_cast<size_t>(o - out) + rle_feed_plain(r, in + i, n - i, o);
}
#else
size_t rle_feed(RleEncoder* r, const unsigned char* in, size_t n, unsigned char* out) {
    return rle_feed_plain(r, in, n, out);
}
#endif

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
