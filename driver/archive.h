// The reader core: the archive as every front end reads it (the
// extractor, mksfx's inspectors and unpacking, the page's module). A header
// is 29 bytes (25 for packing type 1, which has no unpacked size); the
// archive ends with the two bytes 0x1A 0x00 or with the file.
//
// An `ArcReader` owns the buffered file the archive is read from (over a
// platform handle and a buffer its owner lends), the file's length, where
// the next header starts and the run-length stage's last literal, which
// carries from one decoded entry to the next. `arc_next` is the one header
// reader: it reads the header where the last entry ended and says what it
// found as a code, never by printing or ending the process.
// `arc_refusal` is the one rule for the packing types the extractor
// refuses, and `arc_decode` the one decode-and-judge: it decodes the entry
// that `arc_next` gave last into the caller's sink and returns its verdict
// (`ArcVerdict`). What the verdicts and problems say in words is each front
// end's: the extractor prints its own messages (driver/extract.h), the
// tools take theirs from one table (driver/verdict.h).
//
// Every position is kept below ARC_FILE_LIMIT by one rule (`arc_entry_end`):
// an entry whose header or data would run past the limit is not part of
// what can be read, and the walk ends in front of it, the archive not read
// to its end. Whether a header lies past the end of the file is told from
// the positions alone, before anything is sought or read.
#pragma once

#include <stdint.h>

#include "bufio/bufio.h"
#include "decode/entry.h"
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
    uint32_t unpacked_size;  // type 1, which has none: its compressed size
};

// An entry as `arc_next` found it.
struct ArcReadEntry {
    ArcHeader header;
    uint32_t at;    // where its header starts
    uint32_t next;  // where its data ends and the next header starts
};

struct ArcReader {
    BufferedFile file;
    ArcReadEntry entry;          // the one `arc_next` read last
    FileLength length;       // of the file
    uint32_t next;           // where the next header starts
    unsigned char rle_last;  // the run-length stage's last literal
    int width_limit;         // ARC_TOO_MANY_BITS: the width the entry asked for
};

// What `arc_next` found. The extractor ends its walk quietly at the first
// three, with status 1 at the next two, and with its message at the last
// two.
enum ArcNext : uint8_t {
    ARC_ENTRY,        // an entry, now the one `arc_decode` decodes
    ARC_END,          // the end marker
    ARC_END_OF_FILE,  // the file ends where a header would start: no end marker
    ARC_PAST_FILE,    // the archive goes on past the end of the file
    ARC_PAST_LIMIT,   // the header or its data would run past ARC_FILE_LIMIT
    ARC_CORRUPT,      // no header marker, or one byte alone ("ARCfile corrupt!")
    ARC_CUT_HEADER,   // the file ends inside the header ("ARCfile corrupt.")
};

// What became of an entry. The first four are the decoders' own results
// (DecodeResult); the others are known before anything is decoded, or (cut
// short) from where the entry ends.
enum ArcVerdict : uint8_t {
    ARC_WHOLE,            // decoded to the header's length and CRC
    ARC_DAMAGED,          // the length or the CRC differs from the header's
    ARC_TOO_MANY_BITS,    // codes wider than a decoder takes; nothing written
    ARC_WRITE_FAILED,     // the output took fewer bytes than it was given
    ARC_CUT_SHORT,        // its data runs past the end of the file
    ARC_UNFAMILIAR_TYPE,  // a packing type above 10
    ARC_ILLEGAL_TYPE,     // a packing type 3 to 7, which a program file never holds
    ARC_REFUSED_NAME,     // a name the extractor does not create
};

static_assert(ARC_WHOLE == +DECODE_WHOLE && ARC_DAMAGED == +DECODE_DAMAGED &&
                  ARC_TOO_MANY_BITS == +DECODE_TOO_MANY_BITS && ARC_WRITE_FAILED == +DECODE_WRITE_FAILED,
              "a decoder's result is its verdict");

// Whether a name from the archive is one every target may create: a bare
// name of printable bytes, NUL-terminated within its 13 bytes, with no
// directory part, not `.` or `..`. Each target's extractor refuses more
// (platform.h's name_is_reserved); the builder checks the names it stores
// by the same rules (driver/verdict.h).
inline int arc_name_is_bare(const char* name) {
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

// The reader over the open handle `fd`, its first header at `offset`, with
// the buffer lent by the owner; the run-length literal starts at 0.
void arc_begin(ArcReader* r, int fd, FarPtr buffer, FarCount capacity, uint32_t offset);
// Reads the header at `r->next` into `r->entry` (ArcNext); for ARC_ENTRY
// the reader then stands at the entry's data and `r->next` where it ends.
// Setting `r->next` first reads a header anywhere.
int arc_next(ArcReader* r);
// ARC_WHOLE when the extractor decodes this packing type, else
// ARC_UNFAMILIAR_TYPE or ARC_ILLEGAL_TYPE.
inline int arc_refusal(const ArcHeader* h) {
    unsigned char type = h->packing_type;
    return type > 10 ? ARC_UNFAMILIAR_TYPE : type >= 3 && type <= 7 ? ARC_ILLEGAL_TYPE : ARC_WHOLE;
}
// Decodes `r->entry`, which `arc_refusal` passed, the file standing at its
// data as `arc_next` left it,
// into `sink` (drawing its progress through `show`, or nothing), carrying
// the run-length literal on; its verdict, ARC_WHOLE to ARC_WRITE_FAILED.
// The sink is left for the caller to flush once it has reported the
// verdict (decode/sink.h): a write that falls short there fails too.
int arc_decode(ArcReader* r, DecodeSink* sink, DecodeShow show);
