// Writing ARC archives: entry headers, the end marker, the CRC-16 of a
// file's bytes, DOS names, dates and times.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>

#include "driver/archive.h"

struct ArcEntry {
    std::string name;  // a valid 8.3 name, at most 12 characters
    int packing_type;
    uint16_t date;
    uint16_t time;
    uint16_t crc;
    uint32_t compressed_size;
    uint32_t unpacked_size;
};

static const unsigned char arc_end_marker[2] = {0x1A, 0x00};

// The CRC-16 of n more bytes, continuing from `crc` (0 at the start).
uint16_t arc_crc16(uint16_t crc, const unsigned char* p, size_t n);
// The DOS date and time of a moment, in local time or, with `utc`, in
// UTC. Returns 0 when it lies within what they can hold (1980 to 2107),
// else -1 (before, taken as 1980-01-01 00:00:00) or 1 (after, taken as
// 2107-12-31 23:59:58). An odd second is taken down to the even one.
int arc_dos_time(time_t t, bool utc, uint16_t* dos_date, uint16_t* dos_time);
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (or with a T
// for the blank) to DOS date and time, from 1980-01-01 to 2107-12-31; an
// odd second is taken down to the even one, as DOS times hold even
// seconds only.
enum { ARC_DATE_BAD, ARC_DATE_EXACT, ARC_DATE_ROUNDED };
int arc_parse_date(const char* text, uint16_t* dos_date, uint16_t* dos_time);
// What is said of a date given for every entry (`--date`) that
// arc_parse_date refuses, and of one whose odd second it took down.
std::string arc_date_bad_text(const std::string& given);
std::string arc_date_rounded_text(const std::string& given, uint16_t dos_date, uint16_t dos_time);
// Seconds since 1970-01-01 00:00:00 UTC, as SOURCE_DATE_EPOCH gives them:
// decimal digits alone (a count far past 2107 is taken as one that is);
// false for anything else.
bool arc_parse_epoch(const char* text, time_t* t);
// The DOS date and time as "YYYY-MM-DD HH:MM:SS".
std::string arc_format_date(uint16_t dos_date, uint16_t dos_time);
// The header's size for a packing type: 25 bytes for type 1, else 29.
size_t arc_header_size(int packing_type);
// Writes the entry's header into `out` (room for ARC_HEADER_SIZE bytes);
// returns its size.
size_t arc_put_header(const ArcEntry& e, unsigned char* out);
