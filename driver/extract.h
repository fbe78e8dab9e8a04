// Entry extraction: one archive entry becomes one file in the current
// directory, with the question before an existing file is replaced.
#pragma once

#include <stdint.h>

#include "driver/archive.h"

// The run-length stage's last literal, which carries from entry to entry.
extern unsigned char extract_rle_last;

// 0: a file was written (whatever the CRC verdict); 1: the entry was skipped.
// A write that falls short ends the run.
int extract_entry(const ArcHeader* h);
// Whether a name from the archive may be created: a bare name of printable
// bytes, NUL-terminated within its 13 bytes, with no directory part, that
// the platform's file system takes for a file of the current directory.
int extract_name_is_safe(const char* name);
