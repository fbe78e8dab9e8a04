// The listing of an archive's entries, one layout for the extractor's -l
// and for `mksfx --list`: a heading and its rule, one line per entry (size,
// packed size, the share that packing saved, packing type, the archive's
// date and time, CRC, name), and the rule again over the totals of the
// first three columns and the count of entries. It fits a screen of 80
// columns. Each line is written into text that the caller prints: the
// extractor through its console (driver/extract.cpp), mksfx through its
// own checked output. An
// entry's line stops where its name begins, since each tool shows names
// by its own rule.
#pragma once

#include <stdint.h>

#include "driver/archive.h"

// Room for the longest text written at once, the rule and the totals line
// (with an unpacked total of 20 digits and 10 of entries), and its NUL.
enum { LIST_LINE_SIZE = 192 };

// What the totals line sums; all zero to begin with. The packed sizes fit
// 32 bits, since entries lie side by side below ARC_FILE_LIMIT; the
// unpacked ones may pass them, into `unpacked_high`.
struct ListTotals {
    uint32_t entries;
    uint32_t packed;
    uint32_t unpacked;
    uint32_t unpacked_high;
};

// The column titles and their rule, each line with its newline.
extern const char list_heading[];
// The entry's columns up to its name, which the caller adds with the
// newline; the entry is counted into `totals`.
void list_entry(char* line, const ArcHeader* h, ListTotals* totals);
// The rule and the totals line, each with its newline.
void list_totals(char* line, const ListTotals* totals);
