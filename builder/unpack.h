// Unpacking a program file or a bare archive without running it: every
// entry becomes a file in the directory given, under the extractor's rules
// for names (`extract_name_is_safe`), decoded by the extractor's own
// decoders. Nothing is replaced unless asked, and then only a plain,
// writable file; no symbolic link is followed.
//
// Each entry is decoded into a temporary file in the directory, with the
// run-length stage carried from entry to entry as the extractor carries it;
// a write that falls short (a full disk) ends only that entry. The file
// gets the entry's date and time (the DOS words taken as local time, as the
// extractor takes them) and is then renamed to its name, never over an
// existing file unless asked, and never over the file being unpacked. The
// directory is opened once and every file operation after that is made
// relative to its descriptor, so a directory swapped for a link meanwhile
// receives nothing.
#pragma once

#include <string>
#include <vector>

#include "builder/inspect.h"
#include "builder/meter.h"

struct UnpackOptions {
    std::string dir;                 // made when missing
    bool force;                      // replace existing plain files
    bool quiet;                      // a line only for the entries not written whole, and the summary
    std::vector<std::string> names;  // only the entries of these names (as stored); empty: all
};

// Prints a line per entry, one for each name that no entry has, and one for
// them all. Returns 0 when every entry asked for was written whole and
// every name found, 1 otherwise, 2 when the directory cannot be used (the
// reason in `problem`).
int unpack_archive(InspectWalk* w, const UnpackOptions& options, Meter* meter, std::string* problem);
