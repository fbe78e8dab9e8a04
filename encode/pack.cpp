// Packing dispatch: each packing type to its stages. Types 1 and 2 hand the
// bytes on as they are; type 9 is LZW at 13 bits; type 8 is its width limit
// in one byte, then LZW over the run-length stream; type 10 is the
// code-reuse LZW over the run-length stream. The front stage is the
// run-length one; the back stage the rest.
#include "encode/pack.h"

#include <memory>

bool pack_supported(int packing_type) {
    return packing_type == 1 || packing_type == 2 || packing_type == 8 || packing_type == 9 ||
           packing_type == 10;
}

void pack_begin(PackEncoder* e, int packing_type, int width_limit, PackWriter* w, PackParse parse) {
    e->packing_type = packing_type;
    e->writer = w;
    pack_front_begin(&e->front, packing_type);
    switch (packing_type) {
    case 8: {
        unsigned char limit = static_cast<unsigned char>(width_limit);
        w->put(w, &limit, 1);
        lzw_begin(&e->lzw, width_limit, w, parse == PACK_AHEAD);
        break;
    }
    case 9: lzw_begin(&e->lzw, 13, w, parse == PACK_AHEAD); break;
    case 10: lru_begin(&e->lru, w, parse == PACK_AHEAD); break;
    default: break;
    }
}

void pack_front_begin(PackFront* f, int packing_type) {
    f->packing_type = packing_type;
    rle_begin(&f->rle);
}

const unsigned char* pack_front_feed(PackFront* f, const unsigned char* p, size_t n, unsigned char* out,
                                     size_t* len) {
    if (f->packing_type != 8 && f->packing_type != 10) {
        *len = n;
        return p;
    }
    *len = rle_feed(&f->rle, p, n, out);
    return out;
}

size_t pack_front_end(PackFront* f, unsigned char* out) {
    return f->packing_type == 8 || f->packing_type == 10 ? rle_end(&f->rle, out) : 0;
}

void pack_back_feed(PackEncoder* e, const unsigned char* p, size_t n) {
    switch (e->packing_type) {
    case 8:
    case 9: lzw_feed(&e->lzw, p, n); break;
    case 10: lru_feed(&e->lru, p, n); break;
    default:
        if (n > 0) e->writer->put(e->writer, p, n);
        break;
    }
}

void pack_back_end(PackEncoder* e) {
    switch (e->packing_type) {
    case 8:
    case 9: lzw_end(&e->lzw); break;
    case 10: lru_end(&e->lru); break;
    default: break;
    }
}

// The front in blocks of PACK_RLE_BLOCK, each handed to the back at once.
void pack_feed(PackEncoder* e, const unsigned char* p, size_t n) {
    while (n > 0) {
        size_t k = n < PACK_RLE_BLOCK ? n : PACK_RLE_BLOCK, len;
        const unsigned char* q = pack_front_feed(&e->front, p, k, e->rle_out, &len);
        pack_back_feed(e, q, len);
        p += k;
        n -= k;
    }
}

void pack_end(PackEncoder* e) {
    pack_back_feed(e, e->rle_out, pack_front_end(&e->front, e->rle_out));
    pack_back_end(e);
}

std::vector<unsigned char> pack_data(int packing_type, const std::vector<unsigned char>& data,
                                     int width_limit, PackParse parse) {
    std::vector<unsigned char> out;
    PackWriter w = pack_writer_for(&out);
    std::unique_ptr<PackEncoder> e(new PackEncoder);
    pack_begin(e.get(), packing_type, width_limit, &w, parse);
    pack_feed(e.get(), data.data(), data.size());
    pack_end(e.get());
    return out;
}
