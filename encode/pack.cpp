// Packing dispatch: each packing type to its stages. Types 1 and 2 hand the
// bytes on as they are; type 9 is LZW at 13 bits; type 8 is its width limit
// in one byte, then LZW over the run-length stream; type 10 is the
// code-reuse LZW over the run-length stream.
#include "encode/pack.h"

#include <memory>

bool pack_supported(int packing_type) {
    return packing_type == 1 || packing_type == 2 || packing_type == 8 || packing_type == 9 ||
           packing_type == 10;
}

void pack_begin(PackEncoder* e, int packing_type, int width_limit, PackWriter* w, PackParse parse) {
    e->packing_type = packing_type;
    e->writer = w;
    rle_begin(&e->rle);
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

// The run-length stream of a block, to the LZW stage of the packing type.
static void pack_stage2(PackEncoder* e, const unsigned char* p, size_t n) {
    if (e->packing_type == 8) lzw_feed(&e->lzw, p, n);
    else lru_feed(&e->lru, p, n);
}

void pack_feed(PackEncoder* e, const unsigned char* p, size_t n) {
    switch (e->packing_type) {
    case 8:
    case 10:
        while (n > 0) {
            size_t k = n < PACK_RLE_BLOCK ? n : PACK_RLE_BLOCK;
            pack_stage2(e, e->rle_out, rle_feed(&e->rle, p, k, e->rle_out));
            p += k;
            n -= k;
        }
        break;
    case 9: lzw_feed(&e->lzw, p, n); break;
    default:
        if (n > 0) e->writer->put(e->writer, p, n);
        break;
    }
}

void pack_end(PackEncoder* e) {
    switch (e->packing_type) {
    case 8:
    case 10:
        pack_stage2(e, e->rle_out, rle_end(&e->rle, e->rle_out));
        if (e->packing_type == 8) lzw_end(&e->lzw);
        else lru_end(&e->lru);
        break;
    case 9: lzw_end(&e->lzw); break;
    default: break;
    }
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
