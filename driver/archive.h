// The archive as the extractor reads it: entry headers and the walk over
// them. A header is 29 bytes (25 for packing type 1, which has no unpacked
// size); the archive ends with the two bytes 0x1A 0x00 or with the file.
#pragma once

#include <stdint.h>

enum { ARC_NAME_SIZE = 13, ARC_HEADER_SIZE = 29, ARC_SHORT_HEADER_SIZE = 25 };

// The largest program file: every position in it, the last header's
// included, fits the format's unsigned 32-bit offsets.
const uint32_t ARC_FILE_LIMIT = 0xFFFFFFFFu;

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

// A 32-bit value stored low byte first, as every number of the program file.
uint32_t arc_le32(const unsigned char* p);
// Fills the record from the raw header bytes (at least 25 of them).
void arc_parse_header(ArcHeader* h, const unsigned char* raw);
// 0: a header was read; 1: end of the archive. A damaged header does not
// return.
int read_header(ArcHeader* h);
// Extracts every entry; returns 1 at the end of the archive.
int walk_archive();
