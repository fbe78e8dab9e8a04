// The inputs become the entries at the end of the program file being
// written, in the order given: each one's header, then its data, packed as
// asked while the file is read by blocks; an entry kept from an existing
// program file is copied as it is, header and data.
//
// Each input has its candidate packings (builder/candidates.h: the packing
// type asked for, or with `best` every LZW packing; with the look-ahead
// parse each of them both ways). Every candidate is a job of
// its own: it reads the file for itself and writes into a nameless scratch
// file, on one of `jobs` threads, so that several files, and the candidates
// of one file, pack at once. A candidate of a file of more than a few
// blocks has the file read, its CRC taken and the run-length stage run on
// a thread of its own, a few blocks ahead of the LZW stage, which is most
// of the work. The files are written in order: once every
// candidate of the next file is done, the smallest is copied into place,
// or the file is stored (packing type 2) if none is smaller than the file.
// A candidate gives up as soon as its data passes the file's size. Which
// candidate is kept depends on the sizes alone (builder/candidates.h), so
// the program file is the same whatever the number of jobs. Only a few files are in flight at a
// time, and a finished candidate keeps no buffer, so memory stays the same
// whatever the number and size of the files.
#pragma once

#include <string>
#include <vector>

#include "builder/candidates.h"
#include "builder/fileio.h"
#include "builder/inputs.h"
#include "builder/meter.h"
#include "encode/pack.h"

// Packings run at once, at most.
const int PACKER_MAX_JOBS = 32;

// Told of each entry as soon as it is written; a kept entry (an input with
// `kept_fd`) is copied as it is, told with packing type -1 and the size of
// its header and data.
struct PackerReport {
    void (*written)(void* context, const InputFile& in, int packing_type, uint64_t packed_size);
    void* context;
};

// Returns an empty string, or what went wrong (the output's own errors are
// left in `o` for the caller to report). The meter counts the bytes every
// candidate reads, and the rest of the file's size for one that gives up
// early: `candidates_passes` times the inputs' size in all. `report` may be
// null.
std::string packer_add_all(OutputFile* o, const std::vector<InputFile>& inputs, const Packing& how,
                           Meter* meter, const PackerReport* report);
