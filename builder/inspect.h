// Looking into a program file or a bare archive: where its archive starts,
// a listing of its entries, and a test that decodes every entry with the
// extractor's own decoders and checks its CRC, writing nothing.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "driver/archive.h"

struct InspectEntry {
    ArcHeader header;
    uint32_t data_offset;  // of the entry's data in the file
    bool cut_short;        // its data runs past the end of the file
};

struct InspectArchive {
    uint32_t offset;  // of the first header in the file
    std::vector<InspectEntry> entries;
    std::string problem;  // a damaged header that ended the walk, if any
};

// Where the archive starts: at 0 for a bare archive; in a program file,
// behind the extractor image that it was made from, as its configuration
// block says. A program file made from another extractor image is found by
// its block, which holds `self_name`, the name the file is run by. Returns
// an empty string on success, else what went wrong. `image` may be null
// when no extractor image is at hand.
std::string inspect_locate(const std::vector<unsigned char>& file,
                           const std::vector<unsigned char>* image, const std::string& self_name,
                           uint32_t* offset);
// Reads every header from `offset` on, as the extractor walks them.
void inspect_walk(const std::vector<unsigned char>& file, uint32_t offset, InspectArchive* archive);

// One line per entry: name, packing type, sizes, date and time, CRC.
// Returns 0, or 1 when the walk met a damaged header.
int inspect_list(const InspectArchive& archive, FILE* out);
// Decodes every entry of the file at `path` and prints a verdict per entry.
// Returns 0 when every entry is whole, 1 otherwise.
int inspect_test(const std::string& path, const std::vector<unsigned char>& file,
                 const InspectArchive& archive, FILE* out);
