// The configuration block: found by its unconfigured contents
// (driver/locate.h), set in place.
#include "builder/stub_block.h"

#include <string.h>

#include <algorithm>

#include "driver/locate.h"

int stub_find_block(const std::vector<unsigned char>& image, size_t* position) {
    const unsigned char* b = locate_unconfigured;
    auto at = std::search(image.begin(), image.end(), b, b + STUB_BLOCK_SIZE);
    if (at == image.end()) return 0;
    if (std::search(at + 1, image.end(), b, b + STUB_BLOCK_SIZE) != image.end()) return 2;
    *position = static_cast<size_t>(at - image.begin());
    return 1;
}

void stub_configure(unsigned char* block, uint32_t offset, const std::string& self_name) {
    for (int i = 0; i < 4; i++) block[i] = static_cast<unsigned char>(offset >> (8 * i));
    // The name and its NUL; the bytes behind it keep what they held.
    size_t n = self_name.size() < STUB_BLOCK_SIZE - 5 ? self_name.size() : STUB_BLOCK_SIZE - 5;
    memcpy(block + 4, self_name.data(), n);
    block[4 + n] = 0;
}

bool stub_configure_image(std::vector<unsigned char>* image, const std::string& self_name) {
    size_t at;
    if (stub_find_block(*image, &at) != 1) return false;
    stub_configure(image->data() + at, static_cast<uint32_t>(image->size()), self_name);
    return true;
}
