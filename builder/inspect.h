// Looking into a program file or a bare archive, as mksfx's --list,
// --test, --extract and --archive do: where its archive starts, whether
// the image in front of it is one this mksfx knows, and a walk over its
// entries with the reader core (driver/archive.h), each judged as the
// extractor of the file's target judges it (driver/verdict.h), in the
// words of the one table there. Everything reads the file by blocks
// through its descriptor; the walk holds one entry at a time.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "builder/meter.h"
#include "driver/archive.h"
#include "driver/locate.h"

struct InspectWalk {
    int fd;
    uint64_t size;
    uint64_t offset;       // of the first header
    LocateInfo info;       // what the file is: its target, its configured name
    std::string run_name;  // the file's own name, which the program may be run by
    std::vector<unsigned char> in_bytes, out_bytes;
    ArcReader arc;         // its entry is the one the walk gave last
    int ended;             // what ended the walk (ArcNext), ARC_ENTRY while it goes on
};

// Where the archive of the open file starts (driver/locate.h): at 0 in a
// bare archive, at the offset its configuration block gives in a program
// file of any target, provided the file's headers say its image ends
// there. Returns an empty string with `offset` set, else what keeps the
// archive from being found; `info` says what the file is.
std::string inspect_find_archive(int fd, uint64_t size, uint64_t* offset, LocateInfo* info);
// For a program file: the note that its image is not one of the genuine
// images of the targets this mksfx builds (`--target`'s, found as it finds
// them), with `what` the tools' output it qualifies ("this listing");
// for a program file for several systems, one such note for each of its
// images that is none of them, naming it. None when every image is
// genuine, or when the file is a bare archive.
std::vector<std::string> inspect_image_notes(int fd, const LocateInfo& info, const char* what);

// The walk over the archive at `offset` of the open file at `path`, of
// which `info` says what it is (its kind LOCATE_ARCHIVE for an archive
// read at an offset given).
void inspect_walk_begin(InspectWalk* w, int fd, uint64_t size, uint64_t offset, const LocateInfo& info,
                        const std::string& path);
// The next entry, read as the extractor reads it: 1 with it in
// `w->arc.entry`, 0 once the archive has ended (`w->ended` says how).
int inspect_walk_next(InspectWalk* w);
// The line that says why the walk ended early, or the note that the
// archive ended without its end marker; empty when it ended with it.
std::string inspect_walk_end_line(const InspectWalk* w);
// Whether the walk ended before the end of the archive, and what ended it
// then ("damaged header at offset 123").
bool inspect_walk_early(const InspectWalk* w);
std::string inspect_walk_problem(const InspectWalk* w);

// The entry's name as printed: control bytes and bytes above 0x7E as '?'.
std::string inspect_name(const ArcHeader& h);
// "1 entry", "2 entries".
std::string inspect_count(uint64_t n, const char* one, const char* many);

// What the extractor of the file's target refuses of the walk's entry,
// before decoding it (VerdictName, with its own name): VERDICT_NAME_OK when
// nothing.
int inspect_name_refusal(const InspectWalk* w);
// The walk's entry decoded as the extractor decodes it into `out_fd` (or
// SINK_DISCARD, which keeps nothing), written out; its verdict (ArcVerdict).
// The run-length stage's last literal carries from entry to entry as in
// the extractor, over the entries decoded.
int inspect_decode(InspectWalk* w, int out_fd);
// A verdict in words (driver/verdict.h).
std::string inspect_verdict_text(const InspectWalk* w, int verdict, int name_refusal);
// What keeps an entry of an archive from being extracted, known from its
// header and first byte alone (a packing type the extractor refuses, too
// wide a code), for the archives that mksfx takes in; empty when nothing.
std::string inspect_refusal(int fd, const ArcReadEntry& e);

// The extractor's listing (driver/listing.h): a line per entry, with a
// note behind one whose data the file cuts short, and the totals; then
// what ended the walk early, if anything, or the note that the archive has
// no end marker. Returns 0, or 1 when it ended early.
int inspect_list(InspectWalk* w);
// Decodes every entry that the extractor would decode and prints a verdict
// per entry (`quiet`: only those that are not whole) and one line for them
// all. Returns 0 when every entry is whole, 1 otherwise.
int inspect_test(InspectWalk* w, bool quiet, Meter* meter);
