// Listing and testing archives. The walk reads each header with pread, as
// the extractor's walk reads it; the test hands each entry to `decode_entry`
// with `in_file` over the file and `out_file` discarding what it gets, with the
// console muted so that the decoders' progress cells do not run into the
// verdicts.
#include "builder/inspect.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "builder/say.h"
#include "bufio/bufio.h"
#include "driver/extract.h"
#include "platform/platform.h"

const size_t INSPECT_CHUNK = 65536;

static uint16_t inspect_le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

static uint64_t inspect_le64(const unsigned char* p) {
    return arc_le32(p) | static_cast<uint64_t>(arc_le32(p + 4)) << 32;
}

// Whether an archive header (or its end) starts at `at`.
static bool inspect_is_archive_start(int fd, uint64_t size, uint64_t at) {
    unsigned char b;
    return at + 2 <= size && fileio_pread(fd, &b, 1, at) == 1 && b == 0x1A;
}

// The bytes at `at`, zero where the file has none.
static void inspect_peek(int fd, uint64_t at, unsigned char* p, size_t n) {
    memset(p, 0, n);
    fileio_pread(fd, p, n, at);
}

static std::string inspect_offset_text(uint64_t at) {
    return "offset " + std::to_string(at);
}

// A Windows program file: the archive follows the raw data of its sections.
static std::string inspect_pe(int fd, uint64_t size, uint64_t pe, uint64_t* offset) {
    unsigned char coff[20];
    inspect_peek(fd, pe + 4, coff, sizeof coff);
    unsigned sections = inspect_le16(coff + 2);
    uint64_t table = pe + 24 + inspect_le16(coff + 16);
    uint64_t end = 0;
    for (unsigned i = 0; i < sections; i++) {
        unsigned char s[40];
        inspect_peek(fd, table + 40ull * i, s, sizeof s);
        uint64_t raw_size = arc_le32(s + 16), raw_at = arc_le32(s + 20);
        if (raw_size != 0 && raw_at + raw_size > end) end = raw_at + raw_size;
    }
    if (sections == 0 || end == 0) return "a Windows program file without sections";
    if (!inspect_is_archive_start(fd, size, end))
        return "a Windows program file with no archive where its last section ends (" +
               inspect_offset_text(end) + ")";
    *offset = end;
    return "";
}

// A DOS program file: the archive follows the image its MZ header declares.
static std::string inspect_mz(int fd, uint64_t size, const unsigned char* head, uint64_t* offset) {
    unsigned last = inspect_le16(head + 2), pages = inspect_le16(head + 4);
    uint64_t length = pages * 512ull - (last != 0 ? 512 - last : 0);
    if (pages == 0 || last >= 512) return "a DOS program file whose header declares no length";
    if (!inspect_is_archive_start(fd, size, length))
        return "a DOS program file with no archive where its image ends (" +
               inspect_offset_text(length) + ")";
    *offset = length;
    return "";
}

// How far an ELF file's own parts reach: its headers, segments and sections.
static uint64_t inspect_elf_extent(int fd, const unsigned char* h) {
    bool wide = h[4] == 2;
    uint64_t phoff = wide ? inspect_le64(h + 0x20) : arc_le32(h + 0x1C);
    uint64_t shoff = wide ? inspect_le64(h + 0x28) : arc_le32(h + 0x20);
    unsigned phsize = inspect_le16(h + (wide ? 0x36 : 0x2A)), phnum = inspect_le16(h + (wide ? 0x38 : 0x2C));
    unsigned shsize = inspect_le16(h + (wide ? 0x3A : 0x2E)), shnum = inspect_le16(h + (wide ? 0x3C : 0x30));
    uint64_t end = phoff + static_cast<uint64_t>(phsize) * phnum;
    if (shoff + static_cast<uint64_t>(shsize) * shnum > end) end = shoff + static_cast<uint64_t>(shsize) * shnum;
    for (unsigned i = 0; i < phnum && phsize >= (wide ? 0x28u : 0x14u); i++) {
        unsigned char p[0x28];
        inspect_peek(fd, phoff + static_cast<uint64_t>(phsize) * i, p, sizeof p);
        uint64_t at = wide ? inspect_le64(p + 8) : arc_le32(p + 4);
        uint64_t n = wide ? inspect_le64(p + 0x20) : arc_le32(p + 0x10);
        if (at + n > end) end = at + n;
    }
    for (unsigned i = 0; i < shnum && shsize >= (wide ? 0x28u : 0x18u); i++) {
        unsigned char s[0x28];
        inspect_peek(fd, shoff + static_cast<uint64_t>(shsize) * i, s, sizeof s);
        if (arc_le32(s + 4) == 8) continue;  // SHT_NOBITS: nothing in the file
        uint64_t at = wide ? inspect_le64(s + 0x18) : arc_le32(s + 0x10);
        uint64_t n = wide ? inspect_le64(s + 0x20) : arc_le32(s + 0x14);
        if (at + n > end) end = at + n;
    }
    return end;
}

// A program file made from the image at hand: everything but the block
// matches the image, and the block points at the image's end.
static int inspect_match_image(int fd, uint64_t size, const StubImage* image, uint64_t* offset) {
    if (size < image->size) return 0;
    std::vector<unsigned char> a(INSPECT_CHUNK), b(INSPECT_CHUNK);
    for (uint64_t at = 0; at < image->size;) {
        size_t want = image->size - at < INSPECT_CHUNK ? static_cast<size_t>(image->size - at) : INSPECT_CHUNK;
        if (fileio_pread(fd, a.data(), want, at) != static_cast<long>(want) ||
            fileio_pread(image->fd, b.data(), want, at) != static_cast<long>(want))
            return 0;
        for (size_t i = 0; i < want; i++) {
            uint64_t p = at + i;
            if (p >= image->block && p < image->block + STUB_BLOCK_SIZE) continue;
            if (a[i] != b[i]) return 0;
        }
        at += want;
    }
    unsigned char field[4];
    inspect_peek(fd, image->block, field, 4);
    if (arc_le32(field) != image->size || !inspect_is_archive_start(fd, size, image->size)) return -1;
    *offset = image->size;
    return 1;
}

// A program file made from another build of the extractor: its block is
// the one place, within `limit`, where its own name and terminating zero
// follow an offset that points behind the block at an archive header.
static bool inspect_find_by_name(int fd, uint64_t size, uint64_t limit, const std::string& self_name,
                                 uint64_t* offset) {
    if (self_name.empty() || self_name.size() > 12) return false;
    const unsigned char* name = reinterpret_cast<const unsigned char*>(self_name.c_str());
    size_t len = self_name.size() + 1, overlap = 4 + len - 1;
    std::vector<unsigned char> buf(INSPECT_CHUNK + overlap);
    int found = 0;
    size_t kept = 0;
    if (limit > size) limit = size;
    for (uint64_t at = 0; at < limit;) {
        long k = fileio_pread(fd, buf.data() + kept, INSPECT_CHUNK, at);
        if (k <= 0) break;
        size_t have = kept + static_cast<size_t>(k);
        uint64_t base = at - kept;
        for (size_t i = 0; i + 4 + len <= have; i++) {
            if (buf[i + 4] != name[0] || memcmp(buf.data() + i + 4, name, len) != 0) continue;
            uint64_t to = arc_le32(buf.data() + i);
            if (to >= base + i + STUB_BLOCK_SIZE && inspect_is_archive_start(fd, size, to)) {
                *offset = to;
                found++;
            }
        }
        kept = have < overlap ? have : overlap;
        memmove(buf.data(), buf.data() + have - kept, kept);
        at += static_cast<uint64_t>(k);
    }
    return found == 1;
}

std::string inspect_locate(int fd, uint64_t size, const StubImage* image,
                           const std::string& self_name, uint64_t* offset, std::string* kind) {
    unsigned char head[64];
    inspect_peek(fd, 0, head, sizeof head);
    if (inspect_is_archive_start(fd, size, 0)) {
        *kind = "archive";
        *offset = 0;
        return "";
    }
    if (size >= 64 && head[0] == 'M' && head[1] == 'Z') {
        uint64_t pe = arc_le32(head + 0x3C);
        unsigned char sig[4];
        inspect_peek(fd, pe, sig, 4);
        if (pe >= 64 && memcmp(sig, "PE\0\0", 4) == 0) {
            *kind = "Windows program file";
            return inspect_pe(fd, size, pe, offset);
        }
        *kind = "DOS program file";
        return inspect_mz(fd, size, head, offset);
    }
    bool elf = size >= 64 && memcmp(head, "\x7F" "ELF", 4) == 0 && head[5] == 1;
    *kind = elf ? "Linux program file" : "program file";
    if (image && image->fd >= 0) {
        int m = inspect_match_image(fd, size, image, offset);
        if (m < 0) return "a program file whose configured archive offset holds no archive";
        if (m > 0) return "";
    }
    if (inspect_find_by_name(fd, size, elf ? inspect_elf_extent(fd, head) : size, self_name, offset))
        return "";
    return "neither an archive nor a program file whose configuration block names it " + self_name;
}

void inspect_walk_begin(InspectWalk* w, int fd, uint64_t size, uint64_t offset) {
    w->fd = fd;
    w->size = size;
    w->offset = w->at = offset;
    w->ended = false;
    w->problem.clear();
}

int inspect_walk_next(InspectWalk* w, InspectEntry* e) {
    if (w->ended || w->at >= w->size) {
        w->ended = true;
        return 0;
    }
    unsigned char raw[ARC_HEADER_SIZE];
    memset(raw, 0, sizeof raw);
    long n = fileio_pread(w->fd, raw, ARC_HEADER_SIZE, w->at);
    if (n < 0) n = 0;
    w->ended = true;
    if (n < 2 || raw[0] != 0x1A) {
        w->problem = "damaged header at " + inspect_offset_text(w->at);
        return 0;
    }
    int type = raw[1];
    if (type == 0) return 0;
    uint64_t header_size = type == 1 ? ARC_SHORT_HEADER_SIZE : ARC_HEADER_SIZE;
    if (static_cast<uint64_t>(n) < header_size) {
        w->problem = "header cut short at " + inspect_offset_text(w->at);
        return 0;
    }
    arc_parse_header(&e->header, raw);
    if (type == 1) e->header.unpacked_size = e->header.compressed_size;
    e->header_offset = w->at;
    e->data_offset = w->at + header_size;
    uint64_t next = e->data_offset + e->header.compressed_size;
    e->cut_short = next > w->size;
    // As the extractor's walk: a header beyond the positions an archive can
    // name is past any program file, so the archive ends after this entry.
    w->ended = next > ARC_FILE_LIMIT;
    w->at = next;
    return 1;
}

std::string inspect_name(const ArcHeader& h) {
    std::string name;
    for (int i = 0; i < ARC_NAME_SIZE && h.name[i]; i++) {
        unsigned char c = static_cast<unsigned char>(h.name[i]);
        name += c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c);
    }
    return name;
}

std::string inspect_count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int inspect_list(InspectWalk* w) {
    say_out("%-12s  %4s  %10s  %10s  %-10s  %-8s  %4s\n", "Name", "Type", "Packed", "Unpacked",
            "Date", "Time", "CRC");
    uint64_t packed = 0, unpacked = 0, count = 0;
    InspectEntry e;
    while (inspect_walk_next(w, &e)) {
        const ArcHeader& h = e.header;
        say_out("%-12s  %4d  %10lu  %10lu  %04d-%02d-%02d  %02d:%02d:%02d  %04X%s\n",
                inspect_name(h).c_str(), h.packing_type, static_cast<unsigned long>(h.compressed_size),
                static_cast<unsigned long>(h.unpacked_size), (h.date >> 9) + 1980, (h.date >> 5) & 15,
                h.date & 31, h.time >> 11, (h.time >> 5) & 63, (h.time & 31) * 2, h.crc,
                e.cut_short ? "  (data cut short)" : "");
        packed += h.compressed_size;
        unpacked += h.unpacked_size;
        count++;
    }
    say_out("%s, %llu bytes packed, %llu unpacked\n", inspect_count(count, "entry", "entries").c_str(),
            static_cast<unsigned long long>(packed), static_cast<unsigned long long>(unpacked));
    if (w->problem.empty()) return 0;
    say_out("archive damaged: %s\n", w->problem.c_str());
    return 1;
}

static unsigned char inspect_in_bytes[65000], inspect_out_bytes[65000];
static unsigned char inspect_rle_last;

void inspect_decode_begin(int in_fd) {
    inspect_rle_last = 0;
    in_file.fd = in_fd;
    bf_init(&in_file, inspect_in_bytes, sizeof inspect_in_bytes);
    bf_init(&out_file, inspect_out_bytes, sizeof inspect_out_bytes);
    fflush(stdout);
    out_set_muted(1);
}

void inspect_decode_end() {
    out_set_muted(0);
    in_file.fd = out_file.fd = 0;
}

std::string inspect_refusal(int fd, const InspectEntry& e) {
    const ArcHeader& h = e.header;
    int type = h.packing_type;
    if ((type >= 3 && type <= 7) || type > 10) return "packing type " + std::to_string(type) + " cannot be extracted";
    unsigned char width = 0;
    if (type == 8 && h.compressed_size > 0 && fileio_pread(fd, &width, 1, e.data_offset) == 1 && width > 13)
        return "packed with too many bits (" + std::to_string(width) + ")";
    return "";
}

std::string inspect_decode_entry(const InspectEntry& e, DecodeResult* result) {
    const ArcHeader& h = e.header;
    bf_seek(&in_file, static_cast<int64_t>(e.data_offset), 0);
    bf_init(&out_file, inspect_out_bytes, sizeof inspect_out_bytes);
    DecodeEntry d;
    decode_begin(&d, &in_file, &out_file, h.packing_type, h.compressed_size, h.unpacked_size, h.crc,
                 inspect_rle_last);
    *result = decode_entry(&d);
    inspect_rle_last = d.rle.last;
    bf_flush(&out_file);
    if (*result == DECODE_WRITE_FAILED || out_file.failed) {
        *result = DECODE_WRITE_FAILED;
        return "disk full or disk error";
    }
    if (*result == DECODE_TOO_MANY_BITS) return "packed with too many bits (" + std::to_string(d.width_limit) + ")";
    if (e.cut_short) return "data cut short";
    if (*result != DECODE_WHOLE) return "CRC mismatch, damaged";
    return "";
}

int inspect_test(InspectWalk* w, bool quiet, Meter* meter) {
    inspect_decode_begin(w->fd);
    out_file.fd = BF_DISCARD;
    meter_watch(meter, w->fd, w->offset);
    uint64_t damaged = 0, count = 0;
    InspectEntry e;
    while (inspect_walk_next(w, &e)) {
        std::string verdict = inspect_refusal(w->fd, e);
        DecodeResult result;
        if (verdict.empty()) verdict = inspect_decode_entry(e, &result);
        if (!verdict.empty()) damaged++;
        count++;
        if (!verdict.empty() || !quiet)
            say_out("%-12s  %s\n", inspect_name(e.header).c_str(), verdict.empty() ? "ok" : verdict.c_str());
    }
    meter_watch(meter, -1, 0);
    inspect_decode_end();
    if (!w->problem.empty()) say_out("archive damaged: %s\n", w->problem.c_str());
    if (damaged == 0 && w->problem.empty()) {
        if (count == 0) say_out("no entries\n");
        else if (count == 1) say_out("the one entry is whole\n");
        else say_out("all %llu entries whole\n", static_cast<unsigned long long>(count));
        return 0;
    }
    say_out("%llu of %s damaged%s\n", static_cast<unsigned long long>(damaged),
            inspect_count(count, "entry", "entries").c_str(), w->problem.empty() ? "" : ", archive damaged");
    return 1;
}
