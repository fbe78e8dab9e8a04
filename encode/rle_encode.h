// Run-length encoding in front of the LZW encoders of packing types 8 and
// 10: runs of three to 255 equal bytes become the byte, 0x90 and the count;
// a literal 0x90 becomes 0x90 0x00.
#pragma once

#include <vector>

std::vector<unsigned char> rle_encode(const std::vector<unsigned char>& data);
