// Looking into a program file or a bare archive: where its archive starts,
// a walk over its headers as the extractor reads them, a listing of its
// entries, and a test that decodes every entry with the extractor's own
// decoders and checks its CRC, writing nothing. Everything reads the file
// by blocks through its descriptor; the walk holds one entry at a time.
#pragma once

#include <stdint.h>

#include <string>

#include "builder/meter.h"
#include "builder/stub.h"
#include "decode/entry.h"
#include "driver/archive.h"

struct InspectEntry {
    ArcHeader header;
    uint64_t header_offset;
    uint64_t data_offset;  // of the entry's data in the file
    bool cut_short;        // its data runs past the end of the file
};

struct InspectWalk {
    int fd;
    uint64_t size;
    uint64_t offset;       // of the first header
    uint64_t at;           // of the next header
    bool ended;
    std::string problem;   // a damaged header that ended the walk, if any
};

// Where the archive starts: at 0 for a bare archive; in a DOS program file
// (MZ) at the length its header declares; in a Windows one (PE) where the
// raw data of its last section ends; otherwise (Linux) behind the extractor
// image that it was made from, as its configuration block says. A program
// file made from another extractor image is found by its block, which holds
// `self_name`, the name the file is run by. `image` may be null when no
// image is at hand. Returns an empty string on success, else what went
// wrong; `kind` says what the file is ("archive", "DOS program file", ...).
std::string inspect_locate(int fd, uint64_t size, const StubImage* image,
                           const std::string& self_name, uint64_t* offset, std::string* kind);

void inspect_walk_begin(InspectWalk* w, int fd, uint64_t size, uint64_t offset);
// The next entry, read as the extractor reads it: 1 with an entry, 0 at the
// end of the archive (with `problem` set when a damaged header ended it).
int inspect_walk_next(InspectWalk* w, InspectEntry* e);

// The entry's name as printed: control bytes and bytes above 0x7E as '?'.
std::string inspect_name(const ArcHeader& h);
// "1 entry", "2 entries".
std::string inspect_count(uint64_t n, const char* one, const char* many);

// The decoders read `in_file` over `in_fd`; `inspect_decode_entry` decodes
// one entry into `out_file` (set up by the caller), flushes it, and returns
// its verdict, empty when it is whole; *result says what happened. The
// run-length stage's last literal carries from entry to entry as in the
// extractor, from `inspect_decode_begin` on. The console is muted
// meanwhile, so that the decoders' progress cells do not run into the
// caller's lines.
void inspect_decode_begin(int in_fd);
void inspect_decode_end();
// The verdict known before decoding (a packing type the extractor refuses,
// too wide a code); empty when the entry can be decoded.
std::string inspect_refusal(int fd, const InspectEntry& e);
std::string inspect_decode_entry(const InspectEntry& e, DecodeResult* result);

// One line per entry: name, packing type, sizes, date and time, CRC.
// Returns 0, or 1 when the walk met a damaged header.
int inspect_list(InspectWalk* w);
// Decodes every entry and prints a verdict per entry (`quiet`: only those
// that are not whole) and one line for them all. Returns 0 when every
// entry is whole, 1 otherwise.
int inspect_test(InspectWalk* w, bool quiet, Meter* meter);
