// The reader core (see archive.h): the header fields, the rule at
// ARC_FILE_LIMIT, the one header reader and the one decode-and-judge.
#include "driver/archive.h"

#include <string.h>

#include "decode/dispatch.h"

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
    h->unpacked_size = h->packing_type == 1 ? h->compressed_size : arc_le32(raw + 25);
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

void arc_begin(ArcReader* r, int fd, FarPtr buffer, FarCount capacity, uint32_t offset) {
    r->file.fd = fd;
    bf_init(&r->file, buffer, capacity);
    r->length = file_length(fd);
    r->next = offset;
    r->rle_last = 0;
}

// A position past the end of the file is reached only behind an entry
// whose data the file cuts short, or by an archive offset beyond it: the
// archive goes on past what there is. That is told before the position is
// sought, since a system may not seek there at all (DOS, 2 GiB beyond the
// end). The platform reads nothing past ARC_FILE_LIMIT, so a header that
// runs into it comes out short, as at the end of the file; what tells the
// two apart is where the header would end.
int arc_next(ArcReader* r) {
    ArcReadEntry* e = &r->entry;
    uint32_t at = r->next;
    e->at = at;
    if (at >= r->length) return at == r->length ? ARC_END_OF_FILE : ARC_PAST_FILE;
    if (at > ARC_FILE_LIMIT - ARC_END_SIZE) return ARC_PAST_LIMIT;
    bf_seek(&r->file, at);
    // Only the bytes read are looked at: a header is parsed once all of
    // it is there, and a short one is judged by its first two.
    unsigned char raw[ARC_HEADER_SIZE];
    unsigned n = bf_read(far_near(raw), ARC_SHORT_HEADER_SIZE, &r->file);
    if (n == 0) return ARC_END_OF_FILE;
    if (n < 2 || raw[0] != 0x1A) return ARC_CORRUPT;
    if (raw[1] == 0) return ARC_END;
    if (raw[1] == 1) {
        n += 4;
    } else {
        n += bf_read(far_near(raw + ARC_SHORT_HEADER_SIZE), 4, &r->file);
    }
    if (n != ARC_HEADER_SIZE && arc_header_size(raw[1]) <= ARC_FILE_LIMIT - at) return ARC_CUT_HEADER;
    // Within the limit, by the rule arc_entry_end applies.
    uint32_t next = static_cast<uint32_t>(arc_entry_end(raw, at));
    if (next == 0) return ARC_PAST_LIMIT;
    arc_parse_header(&e->header, raw);
    r->next = e->next = next;
    return ARC_ENTRY;
}

int arc_decode(ArcReader* r, DecodeSink* sink, DecodeShow show) {
    const ArcHeader* h = &r->entry.header;
    DecodeEntry d;
    decode_begin(&d, &r->file, sink, h->packing_type, h->compressed_size, h->unpacked_size, h->crc, r->rle_last);
    d.show = show;
    DecodeResult result = decode_entry(&d);
    r->rle_last = d.rle.last;
    r->width_limit = d.width_limit;
    return result;
}
