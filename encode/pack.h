// Packing of one file's bytes into the entry data of a packing type.
#pragma once

#include <vector>

// Whether `pack_data` can write this packing type.
bool pack_supported(int packing_type);
// The entry data for `data` in the given packing type. `width_limit` is the
// largest code width of packing type 8.
std::vector<unsigned char> pack_data(int packing_type, const std::vector<unsigned char>& data,
                                     int width_limit);
