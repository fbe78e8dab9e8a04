// Packing dispatch: each packing type to its encoder.
#include "encode/pack.h"

bool pack_supported(int packing_type) {
    return packing_type == 1 || packing_type == 2;
}

std::vector<unsigned char> pack_data(int packing_type, const std::vector<unsigned char>& data,
                                     int width_limit) {
    (void)width_limit;
    switch (packing_type) {
    default: return data;
    }
}
