// An extractor image's configuration block, as the builder sets it: where
// the archive starts and the program file's own name. Without file I/O, so
// that mksfx (builder/stub.h, which reads the image from its file) and the
// page's maker (web/maker.h, whose images are built in) configure an image
// the same way.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum { STUB_BLOCK_SIZE = 17 };  // archive offset (4 bytes), then the name field

// How many unconfigured blocks an image in memory holds (0, 1, or 2 for
// more than one); with exactly one, `position` is where it starts.
int stub_find_block(const std::vector<unsigned char>& image, size_t* position);
// Sets an unconfigured block, in place: the archive offset and the first
// 12 bytes of `self_name` (builder/names.h says how a longer one is cut),
// with its NUL.
void stub_configure(unsigned char* block, uint32_t offset, const std::string& self_name);
// An image in memory configured for an archive right behind it, named
// `self_name` (of which the block holds what builder/names.h's
// names_self_stored keeps); false when it holds its block other than once.
bool stub_configure_image(std::vector<unsigned char>* image, const std::string& self_name);
