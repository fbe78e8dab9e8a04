// The extractor image as the builder uses it: finding its configuration
// block and setting the archive offset and the program file's own name.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

enum { STUB_BLOCK_SIZE = 17 };  // archive offset (4 bytes), then the name field

// How many unconfigured blocks the image holds (0, 1, or 2 for more than
// one); with exactly one, `position` is where it starts.
int stub_find_block(const std::vector<unsigned char>& image, size_t* position);
// Sets the block of an unconfigured image. Returns an empty string on
// success, else what went wrong.
std::string stub_configure(std::vector<unsigned char>* image, const std::string& self_name);
