// The extractor image as the builder uses it: which image serves a target
// and where it is found, its configuration block, and writing it configured
// with the archive offset and the program file's own name
// (builder/stub_block.h sets the block). The image is read by blocks, never
// whole.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "builder/fileio.h"
#include "builder/stub_block.h"
#include "driver/locate.h"

struct StubImage {
    std::string path;
    int fd;
    uint64_t size;
    uint64_t block;  // where its configuration block starts
    LocateKind kind; // the target it is for, as its headers say
};

// The image file of a target ("dos", "linux", "windows"); null for any
// other name.
const char* stub_image_name(const std::string& target);
// Where the image of that name is: beside mksfx (the build directory), else
// in the folder the installation puts images in, relative to mksfx's own
// path. Returns the path, or empty with the places looked at in `looked`.
std::string stub_find_image(const std::string& name, std::string* looked);

// How many unconfigured blocks the open file holds (0, 1, or 2 for more
// than one); with exactly one, `position` is where it starts.
int stub_find_block(int fd, uint64_t size, uint64_t* position);
// Opens and checks an image: a plain file holding its unconfigured block
// exactly once. Returns an empty string, else what is wrong.
std::string stub_open(const std::string& path, StubImage* image);
void stub_close(StubImage* image);
// Writes the image to `o` with its block set: the archive offset (the
// image's size) and `self_name`, the name the program file shows and opens
// itself by where the system gives no path, of which the block holds the
// first 12 bytes (builder/names.h says how a longer one is cut).
bool stub_write(const StubImage* image, const std::string& self_name, OutputFile* o);
