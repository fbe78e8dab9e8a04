// LZW encoders of packing types 8 and 9.
//
// The code stream is built to the decoder's rules: codes packed least
// significant bit first into groups of as many bytes as the code width, a
// group cut short (and padded) after a clear code and at every width change,
// and the width grown exactly when the decoder, which assigns each entry one
// code later than the encoder, grows it.
#pragma once

#include <vector>

// The bare code stream for `data` with codes of at most `width_limit` bits
// (9 to 13).
std::vector<unsigned char> lzw_encode(const std::vector<unsigned char>& data, int width_limit);
// Entry data of packing type 8: the width limit, then the code stream of
// the run-length encoded bytes.
std::vector<unsigned char> lzw_pack_type8(const std::vector<unsigned char>& data, int width_limit);
// Entry data of packing type 9: the code stream at 13 bits.
std::vector<unsigned char> lzw_pack_type9(const std::vector<unsigned char>& data);
