// Packing dispatch: each packing type to its encoder.
#include "encode/pack.h"

#include "encode/lru_encode.h"
#include "encode/lzw_encode.h"
#include "encode/rle_encode.h"

bool pack_supported(int packing_type) {
    return packing_type == 1 || packing_type == 2 || packing_type == 8 || packing_type == 9 ||
           packing_type == 10;
}

std::vector<unsigned char> pack_data(int packing_type, const std::vector<unsigned char>& data,
                                     int width_limit) {
    switch (packing_type) {
    case 8: return lzw_pack_type8(data, width_limit);
    case 9: return lzw_pack_type9(data);
    case 10: return lru_encode(rle_encode(data));
    default: return data;
    }
}
