// Archive walk: read a header, note where the next one starts, hand the
// entry on (extraction, test or listing), and seek to the noted place
// whatever the entry's outcome, so that no decoder has to leave `in_file`
// at the next header. The walk also keeps the run's verdict for the exit
// status and the listing's totals.
#include "driver/archive.h"

#include <string.h>

#include "bufio/bufio.h"
#include "console/console.h"
#include "driver/extract.h"
#include "driver/listing.h"
#include "driver/options.h"

uint32_t arc_le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static uint16_t arc_le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void arc_parse_header(ArcHeader* h, const unsigned char* raw) {
    h->marker = raw[0];
    h->packing_type = raw[1];
    memcpy(h->name, raw + 2, ARC_NAME_SIZE);
    h->compressed_size = arc_le32(raw + 15);
    h->date = arc_le16(raw + 19);
    h->time = arc_le16(raw + 21);
    h->crc = arc_le16(raw + 23);
    h->unpacked_size = arc_le32(raw + 25);
}

unsigned arc_header_size(unsigned char packing_type) {
    return packing_type == 0 ? ARC_END_SIZE : packing_type == 1 ? ARC_SHORT_HEADER_SIZE : ARC_HEADER_SIZE;
}

// Worked on the room left in front of the limit, so that no sum can wrap.
uint64_t arc_entry_end(const unsigned char* raw, uint64_t at) {
    if (at > ARC_FILE_LIMIT - ARC_END_SIZE) return 0;
    uint32_t start = static_cast<uint32_t>(at), room = ARC_FILE_LIMIT - start;
    uint32_t header = arc_header_size(raw[1]);
    if (raw[1] == 0) return start + header;
    if (header > room) return 0;
    uint32_t data = arc_le32(raw + 15);
    return data > room - header ? 0 : start + header + data;
}

// A position past the end of the file is reached only behind an entry
// whose data the file cuts short, or by an archive offset beyond it: the
// archive goes on past what there is. The platform reads nothing past
// ARC_FILE_LIMIT, so a header that runs into it comes out short, as at the
// end of the file; what tells the two apart is where the header would end.
int read_header(ArcHeader* h) {
    h->marker = 0x1A;
    h->packing_type = 0;
    if (in_file.fd == 0) return ARC_READ_END;
    uint32_t at = bf_tell(&in_file);
    uint64_t length = file_length(in_file.fd);
    if (at >= length) return at == length ? ARC_READ_END : ARC_READ_BEYOND;
    unsigned char raw[ARC_HEADER_SIZE];
    memset(raw, 0, sizeof raw);
    if (at > ARC_FILE_LIMIT - ARC_END_SIZE) return ARC_READ_BEYOND;
    unsigned n = bf_read(far_near(raw), ARC_SHORT_HEADER_SIZE, &in_file);
    if (n == 0) return ARC_READ_END;
    if (n < 2 || raw[0] != 0x1A) fatal_error("ARCfile corrupt!");
    if (raw[1] == 0) return ARC_READ_END;
    if (raw[1] == 1) {
        n += 4;
    } else {
        n += bf_read(far_near(raw + ARC_SHORT_HEADER_SIZE), 4, &in_file);
    }
    if (n != ARC_HEADER_SIZE && arc_header_size(raw[1]) <= ARC_FILE_LIMIT - at)
        fatal_error("ARCfile corrupt.");
    if (arc_entry_end(raw, at) == 0) return ARC_READ_BEYOND;
    arc_parse_header(h, raw);
    if (h->packing_type == 1) h->unpacked_size = h->compressed_size;
    return ARC_READ_ENTRY;
}

int walk_archive() {
    ArcHeader h;
    ListTotals totals = {0, 0, 0, 0};
    int status = 0;
    for (;;) {
        int r = read_header(&h);
        if (r != ARC_READ_ENTRY) {
            if (r == ARC_READ_BEYOND) status = 1;
            break;
        }
        // Within the limit, by the rule read_header applied.
        uint32_t next = bf_tell(&in_file) + h.compressed_size;
        int done = options.mode == RUN_LIST ? list_print_entry(&h, &totals) : extract_entry(&h);
        if (done == EXTRACT_FAILED) status = 1;
        bf_seek(&in_file, next, 0);
    }
    if (options.mode == RUN_LIST && !options.quiet) list_print_totals(&totals);
    return status;
}
