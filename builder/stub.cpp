// Configuring an extractor image. A fresh image holds its 17-byte
// configuration block with the unconfigured contents below exactly once;
// anything else (none, or several) is refused, so a patch never lands on
// the wrong bytes.
#include "builder/stub.h"

#include <string.h>

#include <algorithm>

// Must match the initial value of the extractor's configuration block.
static const unsigned char stub_default_block[STUB_BLOCK_SIZE] = {0x53, 0x46, 0x58, 0xA5, 'N', 'O', 'T', 'C', 'O',
                                                     'N',  'F',  '.',  'S',  'F', 'X', 0,   0xA5};

int stub_find_block(const std::vector<unsigned char>& image, size_t* position) {
    const unsigned char* b = stub_default_block;
    const unsigned char* e = b + sizeof stub_default_block;
    auto at = std::search(image.begin(), image.end(), b, e);
    if (at == image.end()) return 0;
    if (std::search(at + 1, image.end(), b, e) != image.end()) return 2;
    *position = static_cast<size_t>(at - image.begin());
    return 1;
}

std::string stub_configure(std::vector<unsigned char>* image, const std::string& self_name) {
    size_t at = 0;
    int found = stub_find_block(*image, &at);
    if (found == 0)
        return "no configuration block in the extractor image (not an extractor, or one "
               "already configured)";
    if (found > 1) return "the extractor image holds more than one configuration block";
    if (self_name.size() > 12) return "program file name longer than 12 characters";
    uint32_t offset = static_cast<uint32_t>(image->size());
    unsigned char* p = image->data() + at;
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(offset >> (8 * i));
    // The name and its NUL; the bytes behind it keep what they held.
    memcpy(p + 4, self_name.c_str(), self_name.size() + 1);
    return "";
}
