// The extractor image as the builder uses it: finding its configuration
// block and setting the archive offset and the program file's own name.
#pragma once

#include <string>
#include <vector>

// Sets the block of an unconfigured image. Returns an empty string on
// success, else what went wrong.
std::string stub_configure(std::vector<unsigned char>* image, const std::string& self_name);
