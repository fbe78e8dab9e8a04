// The archive as the extractor reads it: entry headers and the walk over
// them. A header is 29 bytes (25 for packing type 1, which has no unpacked
// size); the archive ends with the two bytes 0x1A 0x00 or with the file.
//
// Every position is kept below ARC_FILE_LIMIT by one rule, which the
// builder's inspection follows too (`arc_entry_end`): an entry whose header
// or data would run past the limit is not part of what can be read, and the
// walk ends in front of it, the archive not read to its end.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

enum { ARC_NAME_SIZE = 13, ARC_HEADER_SIZE = 29, ARC_SHORT_HEADER_SIZE = 25, ARC_END_SIZE = 2 };

// The first position past what a program file's archive can use: every
// position in front of it fits the format's unsigned 32-bit offsets.
const uint32_t ARC_FILE_LIMIT = FILE_POSITION_LIMIT;

struct ArcHeader {
    unsigned char marker;
    unsigned char packing_type;
    char name[ARC_NAME_SIZE];
    uint32_t compressed_size;
    uint16_t date;
    uint16_t time;
    uint16_t crc;
    uint32_t unpacked_size;
};

// What `read_header` found.
enum { ARC_READ_ENTRY = 0, ARC_READ_END = 1, ARC_READ_BEYOND = 2 };

// A 32-bit value stored low byte first, as every number of the program file.
uint32_t arc_le32(const unsigned char* p);
// Fills the record from the raw header bytes (at least 25 of them).
void arc_parse_header(ArcHeader* h, const unsigned char* raw);
// The bytes a header of this packing type takes (the end marker's two for 0).
unsigned arc_header_size(unsigned char packing_type);
// Where the entry whose header starts at file position `at` ends, which is
// where the next header starts: `raw` is its header as stored, of which the
// marker, the packing type and the compressed size are looked at, and only
// those in front of ARC_FILE_LIMIT. 0 when the header or the data would run
// past the limit.
uint64_t arc_entry_end(const unsigned char* raw, uint64_t at);
// ARC_READ_ENTRY: a header was read into the record; ARC_READ_END: the
// archive ended; ARC_READ_BEYOND: it goes on past the end of the file or
// past ARC_FILE_LIMIT. A damaged header does not return.
int read_header(ArcHeader* h);
// Lists, tests or extracts every entry as the options say; returns the exit
// status: 0 when the archive was read to its end and every entry came out
// whole (or was kept by the answer), else 1.
int walk_archive();
