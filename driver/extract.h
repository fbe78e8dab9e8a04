// Entry extraction: one archive entry becomes one file in the current
// directory, with the question before an existing file is replaced.
#pragma once

#include <stdint.h>

#include "decode/entry.h"
#include "driver/archive.h"

// What became of an entry.
enum {
    EXTRACT_WHOLE,   // written (or, under -t, decoded) and its CRC matched
    EXTRACT_KEPT,    // an existing file kept, as the answer or -n said
    EXTRACT_FAILED,  // refused, not created, or damaged
};

// The run-length stage's last literal, which carries from entry to entry.
extern unsigned char extract_rle_last;

// A write that falls short ends the run.
int extract_entry(const ArcHeader* h);
// The progress cells of an entry line, drawn from what a decoder tells
// (DecodeEntry::show); the tests and fuzz targets draw them the same way.
void extract_show(DecodeEvent event, int half_steps);
// Whether a name from the archive is one every target may create: a bare
// name of printable bytes, NUL-terminated within its 13 bytes, with no
// directory part, not `.` or `..`. The builder checks the names it stores
// by it too.
inline int extract_name_is_bare(const char* name) {
    int len = 0;
    while (len < ARC_NAME_SIZE && name[len]) {
        unsigned char c = static_cast<unsigned char>(name[len]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return 0;
        len++;
    }
    if (len == 0 || len == ARC_NAME_SIZE) return 0;
    if (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.'))) return 0;
    return 1;
}
// Whether a name from the archive may be created here: a bare name that
// the platform's file system takes for a file of the current directory.
int extract_name_is_safe(const char* name);
// An entry name from the archive as the console shows it: at most its 13
// bytes, up to the NUL, with control bytes as '?'.
void extract_print_name(const char* name);
