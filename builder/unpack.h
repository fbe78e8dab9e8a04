// Unpacking a program file or a bare archive without running it: every
// entry that the extractor of the file's target writes becomes a file in
// the directory given (under that extractor's rules for packing types and
// names, its own name included, as inspect.h judges them), decoded by the
// extractor's own decoders, into a directory made as the extractor makes
// that of -d; an entry the decoders refuse for too wide a code is the
// empty file the extractor leaves.
// Nothing is replaced unless asked, and then only a plain, writable file;
// no symbolic link is followed.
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

// What becomes of an entry whose name is taken in the directory already.
enum UnpackReplace {
    UNPACK_KEEP,     // kept, and the entry counts as not written
    UNPACK_REPLACE,  // replaced, if it is a plain, writable file (-o, -f)
    UNPACK_NEVER,    // kept, and that is all that was asked (-n)
};

struct UnpackOptions {
    std::string dir;                 // made with every missing level
    UnpackReplace replace;
    bool quiet;                      // a line only for the entries not written whole, and the summary
    std::vector<std::string> names;  // only the entries these match (driver/match.h); empty: all
};

// Prints a line per entry, one for each name that no entry matched, and
// one for them all. Returns 0 when every entry asked for was written whole
// (or, under UNPACK_NEVER, kept) and every name matched, 1 otherwise;
// when the directory cannot be made or used nothing is unpacked and
// `problem` says why.
int unpack_archive(InspectWalk* w, const UnpackOptions& options, Meter* meter, std::string* problem);
