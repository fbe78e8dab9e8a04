// Archive walk: read a header, note where the next one starts, extract the
// entry, and seek to the noted place whatever the entry's outcome, so that
// no decoder has to leave `in_file` at the next header.
#include "driver/archive.h"

#include <string.h>

#include "bufio/bufio.h"
#include "console/console.h"
#include "driver/extract.h"
#include "platform/platform.h"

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

int read_header(ArcHeader* h) {
    h->marker = 0x1A;
    h->packing_type = 0;
    if (in_file.fd == 0) return 1;
    if (bf_tell(&in_file) >= file_length(in_file.fd)) return 1;
    unsigned char raw[ARC_HEADER_SIZE];
    memset(raw, 0, sizeof raw);
    unsigned n = bf_read(raw, ARC_SHORT_HEADER_SIZE, &in_file);
    if (n == 0) return 1;
    if (n < 2 || raw[0] != 0x1A) fatal_error("ARCfile corrupt!");
    if (raw[1] == 0) return 1;
    if (raw[1] == 1) {
        n += 4;
    } else {
        n += bf_read(raw + ARC_SHORT_HEADER_SIZE, 4, &in_file);
    }
    arc_parse_header(h, raw);
    if (h->packing_type == 1) h->unpacked_size = h->compressed_size;
    if (n == ARC_HEADER_SIZE) return 0;
    fatal_error("ARCfile corrupt.");
}

int walk_archive() {
    ArcHeader h;
    for (;;) {
        int r = read_header(&h);
        if (r != 0) return r;
        uint64_t next = static_cast<uint64_t>(bf_tell(&in_file)) + h.compressed_size;
        extract_entry(&h);
        // A header beyond the positions an archive can name is past any
        // program file, so the archive ends here.
        if (next > ARC_FILE_LIMIT) return 1;
        bf_seek(&in_file, static_cast<int64_t>(next), 0);
    }
}
