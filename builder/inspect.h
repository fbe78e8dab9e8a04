// Looking into a program file or a bare archive: where its archive starts,
// a walk over its headers as the extractor reads them, a listing of its
// entries in the extractor's own layout, and a test that decodes every
// entry with the extractor's own decoders and checks its CRC, writing
// nothing. Everything reads the file
// by blocks through its descriptor; the walk holds one entry at a time.
#pragma once

#include <stdint.h>

#include <string>

#include "builder/meter.h"
#include "decode/entry.h"
#include "driver/archive.h"
#include "driver/locate.h"

struct InspectWalk {
    int fd;
    uint64_t size;
    uint64_t offset;       // of the first header
    uint64_t at;           // of the next header
    bool ended;
    bool beyond;           // the archive goes on past the file or past ARC_FILE_LIMIT
    std::string problem;   // what ended the walk before the archive's end, if anything
};

// Where the archive of the open file starts (driver/locate.h): at 0 in a
// bare archive, at the offset its configuration block gives in a program
// file of any target, provided the file's headers say its image ends
// there. Returns an empty string with `offset` set, else what keeps the
// archive from being found; `info` says what the file is.
std::string inspect_find_archive(int fd, uint64_t size, uint64_t* offset, LocateInfo* info);

void inspect_walk_begin(InspectWalk* w, int fd, uint64_t size, uint64_t offset);
// The next entry, read as the extractor reads it: 1 with an entry, 0 at the
// end of the archive, with `problem` set when a damaged header ended it or
// when the archive goes on where nothing can be read (past the end of the
// file, or an entry that would reach past ARC_FILE_LIMIT, which is not
// read at all).
int inspect_walk_next(InspectWalk* w, LocateEntry* e);
// The line that says why the walk ended early.
std::string inspect_walk_problem(const InspectWalk* w);

// The entry's name as printed: control bytes and bytes above 0x7E as '?'.
std::string inspect_name(const ArcHeader& h);
// "1 entry", "2 entries".
std::string inspect_count(uint64_t n, const char* one, const char* many);

// The decoders read `in_file` over `in_fd`; `inspect_decode_entry` decodes
// one entry into `out_fd` (or SINK_DISCARD, which keeps nothing), writes
// it out, and returns its verdict, empty when it is whole; *result says
// what happened. The run-length stage's last literal carries from entry to
// entry as in the extractor, from `inspect_decode_begin` on. The decoders
// are given nothing to show progress with.
void inspect_decode_begin(int in_fd);
void inspect_decode_end();
// The verdict known before decoding (a packing type the extractor refuses,
// too wide a code); empty when the entry can be decoded.
std::string inspect_refusal(int fd, const LocateEntry& e);
std::string inspect_decode_entry(const LocateEntry& e, int out_fd, DecodeResult* result);

// The extractor's listing (driver/listing.h): a line per entry, with a
// note behind one whose data the file cuts short, and the totals; then
// what ended the walk early, if anything. Returns 0, or 1 when it did.
int inspect_list(InspectWalk* w);
// Decodes every entry and prints a verdict per entry (`quiet`: only those
// that are not whole) and one line for them all. Returns 0 when every
// entry is whole, 1 otherwise.
int inspect_test(InspectWalk* w, bool quiet, Meter* meter);
