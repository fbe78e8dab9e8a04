// One input becomes one entry at the end of the program file being
// written: its header, then its data, packed as asked while the file is
// read by blocks. A packing that would make the data larger than the file
// gives way to storing it (packing type 2): the packing stops as soon as it
// has passed the file's size, the data written so far is dropped and the
// file is copied as it is. With `best` every LZW packing runs at once, each
// on a thread of its own reading the file for itself and writing into a
// nameless scratch file, and the smallest (or storing, if none is smaller)
// is copied into place.
#pragma once

#include <string>

#include "builder/fileio.h"
#include "builder/inputs.h"
#include "builder/meter.h"

struct Packing {
    int packing_type;
    int width_limit;  // of packing type 8
    bool best;
};

// Returns an empty string, or what went wrong (the output's own errors are
// left in `o` for the caller to report).
std::string packer_add(OutputFile* o, const InputFile& in, const Packing& how, Meter* meter);
