// The extractor's front end over the reader core (driver/archive.h): the
// walk of a run, and what becomes of one entry: a file in the current
// directory, with the question before an existing file is replaced, a
// test, or a line of the listing. Everything it says is printed here; the
// run's state is the `ExtractRun` record that start-up fills and passes
// by address.
#pragma once

#include <stdint.h>

#include "decode/entry.h"
#include "driver/archive.h"
#include "driver/options.h"

struct ExtractRun {
    Options options;
    const char* self_name;  // the configured name (driver/startup.h)
    ArcReader arc;
    FarPtr out_buffer;
    FarCount unit;  // the input buffer's size, the output buffer's unit
};

// What became of an entry.
enum {
    EXTRACT_WHOLE,   // written (or, under -t, decoded) and its CRC matched
    EXTRACT_KEPT,    // an existing file kept, as the answer or -n said
    EXTRACT_FAILED,  // refused, not created, or damaged
    EXTRACT_STOP,    // a write fell short: the run ends
};

// Lists, tests or extracts every entry as the options say, from where the
// reader stands (a listing in the layout of driver/listing.h, its heading
// and totals unless -q); returns the exit status: 0 when the archive was read to its
// end and every entry came out whole (or was kept by the answer), else 1.
int extract_walk(ExtractRun* run);
// The reader's entry (EXTRACT_...): refused by its packing type, its name
// or as the program's own file, kept, or decoded into its file or, under
// -t, into nothing, with its line.
int extract_entry(ExtractRun* run);
// The progress cells of an entry line, drawn from what a decoder tells
// (DecodeEntry::show); the tests and fuzz targets draw them the same way.
void extract_show(DecodeEvent event, int half_steps);
// Whether a name from the archive may be created here: a bare name
// (arc_name_is_bare) that the platform's file system takes for a file of
// the current directory.
int extract_name_is_safe(const char* name);
// An entry name from the archive as the console shows it: at most its 13
// bytes, up to the NUL, with control bytes as '?'.
void extract_print_name(const char* name);
