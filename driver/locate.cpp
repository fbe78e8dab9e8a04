// Locating the archive: the kind of file from its first bytes, the image's
// end from the headers of its kind, the block behind its signature in one
// pass over the image, then the block's offset held against the image's
// end. Every number from the file is checked against the file's size
// before it is used as a position, in 64-bit arithmetic, so that no sum
// wraps. Last, the headers of the archive, one at a time.
//
// A program file for several systems is read part by part with the same
// pieces, its Linux image through a view of the file that starts where the
// image does; its header is written again from what the file holds (the
// DOS fields, the PE headers, where its parts lie) and held against its own.
#include "driver/locate.h"

#include <string.h>

#include "driver/layout.h"

// The signature is kept with every byte inverted, so that no file the
// tools are built into holds it as it stands and none of them takes itself
// for a program file.
#define LOCATE_INVERTED(b) static_cast<unsigned char>(~(b))
static const unsigned char locate_signature_inverted[LOCATE_SIGNATURE_SIZE] = {CONFIG_SIGNATURE_BYTES(LOCATE_INVERTED)};

bool locate_is_signature(const unsigned char* p) {
    for (int i = 0; i < LOCATE_SIGNATURE_SIZE; i++)
        if (static_cast<unsigned char>(~p[i]) != locate_signature_inverted[i]) return false;
    return true;
}

#define LOCATE_BYTE(b) static_cast<unsigned char>(b)
const unsigned char locate_unconfigured[LOCATE_BLOCK_SIZE] = {CONFIG_FRESH_OFFSET_BYTES(LOCATE_BYTE),
                                                               CONFIG_FRESH_NAME_BYTES(LOCATE_BYTE)};

// More sections or program headers than any image of ours has by far; a
// file that declares more is not one.
const unsigned LOCATE_MAX_TABLE = 1024;

// The file, or the view of it from `base` on (`size` bytes).
struct LocateFile {
    LocateRead read;
    void* context;
    uint64_t size;
    bool failed;
    uint64_t base;
};

static uint32_t locate_le16(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

static uint32_t locate_le32(const unsigned char* p) {
    return locate_le16(p) | locate_le16(p + 2) << 16;
}

static uint64_t locate_le64(const unsigned char* p) {
    return locate_le32(p) | static_cast<uint64_t>(locate_le32(p + 4)) << 32;
}

// Whether the n bytes at `at` lie within the file.
static bool locate_within(const LocateFile* f, uint64_t at, uint64_t n) {
    return at <= f->size && n <= f->size - at;
}

// Exactly n bytes at `at`, all within the file; false otherwise.
static bool locate_get(LocateFile* f, uint64_t at, unsigned char* buf, uint32_t n) {
    if (!locate_within(f, at, n)) return false;
    long k = f->read(f->context, f->base + at, buf, n);
    if (k < 0) f->failed = true;
    return k == static_cast<long>(n);
}

// The end of `n` bytes at `at`, or 0 when they do not lie within the file.
static uint64_t locate_reach(const LocateFile* f, uint64_t at, uint64_t n) {
    return locate_within(f, at, n) ? at + n : 0;
}

// DOS: the length the MZ header declares.
static uint64_t locate_mz_end(const unsigned char* head) {
    uint32_t last = locate_le16(head + 2), pages = locate_le16(head + 4);
    if (pages == 0 || last >= 512) return 0;
    return pages * 512ull - (last != 0 ? 512 - last : 0);
}

// Windows: where the raw data of the last section ends.
static uint64_t locate_pe_end(LocateFile* f, uint64_t pe) {
    unsigned char coff[20];
    if (!locate_get(f, pe + 4, coff, sizeof coff)) return 0;
    uint32_t sections = locate_le16(coff + 2);
    uint64_t table = pe + 24 + locate_le16(coff + 16);
    if (sections == 0 || sections > LOCATE_MAX_TABLE) return 0;
    uint64_t end = 0;
    for (uint32_t i = 0; i < sections; i++) {
        unsigned char s[40];
        if (!locate_get(f, table + 40ull * i, s, sizeof s)) return 0;
        uint32_t raw_size = locate_le32(s + 16), raw_at = locate_le32(s + 20);
        if (raw_size == 0) continue;
        uint64_t reach = locate_reach(f, raw_at, raw_size);
        if (reach == 0) return 0;
        if (reach > end) end = reach;
    }
    return end;
}

// Linux: how far the ELF file's own parts reach: its header, its program
// and section header tables, its segments and the sections that take room
// in the file.
static uint64_t locate_elf_end(LocateFile* f, const unsigned char* h) {
    bool wide = h[4] == 2;
    uint64_t phoff = wide ? locate_le64(h + 0x20) : locate_le32(h + 0x1C);
    uint64_t shoff = wide ? locate_le64(h + 0x28) : locate_le32(h + 0x20);
    uint32_t ehsize = locate_le16(h + (wide ? 0x34 : 0x28));
    uint32_t phsize = locate_le16(h + (wide ? 0x36 : 0x2A)), phnum = locate_le16(h + (wide ? 0x38 : 0x2C));
    uint32_t shsize = locate_le16(h + (wide ? 0x3A : 0x2E)), shnum = locate_le16(h + (wide ? 0x3C : 0x30));
    if (phnum > LOCATE_MAX_TABLE || shnum > LOCATE_MAX_TABLE) return 0;
    if ((phnum != 0 && phsize < (wide ? 0x38u : 0x20u)) || (shnum != 0 && shsize < (wide ? 0x40u : 0x28u)))
        return 0;
    uint64_t end = locate_reach(f, 0, ehsize < 0x34 ? 0x34 : ehsize);
    uint64_t tables[2] = {phnum ? locate_reach(f, phoff, static_cast<uint64_t>(phsize) * phnum) : end,
                          shnum ? locate_reach(f, shoff, static_cast<uint64_t>(shsize) * shnum) : end};
    for (uint64_t t : tables) {
        if (t == 0) return 0;
        if (t > end) end = t;
    }
    for (uint32_t i = 0; i < phnum; i++) {
        unsigned char p[0x38];
        if (!locate_get(f, phoff + static_cast<uint64_t>(phsize) * i, p, wide ? 0x38 : 0x20)) return 0;
        uint64_t at = wide ? locate_le64(p + 8) : locate_le32(p + 4);
        uint64_t n = wide ? locate_le64(p + 0x20) : locate_le32(p + 0x10);
        uint64_t reach = n ? locate_reach(f, at, n) : end;
        if (reach == 0) return 0;
        if (reach > end) end = reach;
    }
    for (uint32_t i = 0; i < shnum; i++) {
        unsigned char s[0x40];
        if (!locate_get(f, shoff + static_cast<uint64_t>(shsize) * i, s, wide ? 0x40 : 0x28)) return 0;
        uint32_t type = locate_le32(s + 4);
        if (type == 0 || type == 8) continue;  // SHT_NULL, SHT_NOBITS: nothing in the file
        uint64_t at = wide ? locate_le64(s + 0x18) : locate_le32(s + 0x10);
        uint64_t n = wide ? locate_le64(s + 0x20) : locate_le32(s + 0x14);
        uint64_t reach = n ? locate_reach(f, at, n) : end;
        if (reach == 0) return 0;
        if (reach > end) end = reach;
    }
    return end;
}

// The kind of file and where its image ends (0: headers that declare none
// within the file).
static LocateKind locate_kind(LocateFile* f, const unsigned char* head, uint32_t have, uint64_t* end) {
    *end = 0;
    if (have >= 2 && head[0] == 0x1A) return LOCATE_ARCHIVE;
    if (have >= 0x40 && head[0] == 'M' && head[1] == 'Z') {
        // A Windows program's MZ header spans at least four paragraphs and
        // points at the PE header; a DOS one of ours spans two.
        uint64_t pe = locate_le32(head + 0x3C);
        unsigned char sig[4];
        if (locate_le16(head + 8) >= 4 && pe >= 0x40 && locate_get(f, pe, sig, 4) && memcmp(sig, "PE\0\0", 4) == 0) {
            // A header of the layout's length: a program file for several
            // systems, whose first line tells whether it holds the Linux part.
            if (locate_le16(head + 8) == LAYOUT_HEADER_SIZE / 16)
                return head[2] == '=' && head[3] == '\n' ? LOCATE_ALL : LOCATE_DOS_WINDOWS;
            *end = locate_pe_end(f, pe);
            return LOCATE_WINDOWS;
        }
        *end = locate_mz_end(head);
        if (*end > f->size) *end = 0;
        return LOCATE_DOS;
    }
    if (have >= 0x40 && memcmp(head, "\x7F" "ELF", 4) == 0 && (head[4] == 1 || head[4] == 2) && head[5] == 1) {
        *end = locate_elf_end(f, head);
        return LOCATE_LINUX;
    }
    return LOCATE_UNKNOWN;
}

// How often the signature occurs within the bytes from `start` to `end`;
// *first is where it first does.
static int locate_count_signatures(LocateFile* f, uint64_t start, uint64_t end, uint64_t* first) {
    const uint32_t CHUNK = 2048, KEEP = LOCATE_SIGNATURE_SIZE - 1;
    unsigned char buf[KEEP + CHUNK];
    uint32_t kept = 0;
    int found = 0;
    for (uint64_t at = start; at < end;) {
        uint32_t want = end - at < CHUNK ? static_cast<uint32_t>(end - at) : CHUNK;
        long k = f->read(f->context, f->base + at, buf + kept, want);
        if (k != static_cast<long>(want)) {
            f->failed = true;
            return 0;
        }
        uint32_t have = kept + want;
        for (uint32_t i = 0; i + LOCATE_SIGNATURE_SIZE <= have; i++) {
            if (!locate_is_signature(buf + i)) continue;
            if (found++ == 0) *first = at - kept + i;
        }
        kept = have < KEEP ? have : KEEP;
        memmove(buf, buf + have - kept, kept);
        at += want;
    }
    return found;
}

// A problem of a program file for several systems, and the image it is in.
static int locate_fault(LocateInfo* info, int problem, LocateKind part) {
    info->fault = part;
    return problem;
}

// A byte of the file that is not what the layout puts there.
static int locate_off_layout(LocateInfo* info, uint64_t at) {
    info->fault_at = at;
    return LOCATE_LAYOUT;
}

// The padding from `start` to `end` (within the file), which is zero.
static int locate_padding(LocateFile* f, LocateInfo* info, uint64_t start, uint64_t end) {
    unsigned char buf[LAYOUT_ALIGN];
    for (uint64_t at = start; at < end;) {
        uint32_t n = end - at < sizeof buf ? static_cast<uint32_t>(end - at) : sizeof buf;
        if (!locate_get(f, at, buf, n)) return LOCATE_READ_FAILED;
        for (uint32_t i = 0; i < n; i++)
            if (buf[i] != 0) return locate_off_layout(info, at + i);
        at += n;
    }
    return LOCATE_FOUND;
}

// The Linux part, behind the Windows one: its image at the next boundary,
// holding that place in its identification, padded to the boundary, where
// the archive then starts.
static int locate_linux_part(LocateFile* f, LocateInfo* info, uint64_t* archive_at) {
    LocatePart* windows = &info->part[1];
    uint64_t at = layout_round(windows->image_end);
    windows->size = at - windows->at;
    LocatePart* p = &info->part[2];
    *p = {LOCATE_LINUX, at, 0, at, 0};
    info->parts = 3;
    unsigned char head[0x40];
    if (!locate_get(f, at, head, sizeof head))
        return f->failed ? LOCATE_READ_FAILED : locate_fault(info, LOCATE_BAD_HEADERS, LOCATE_LINUX);
    int problem = locate_padding(f, info, windows->image_end, at);
    if (problem != LOCATE_FOUND) return problem;
    if (memcmp(head, "\x7F" "ELF", 4) != 0 || (head[4] != 1 && head[4] != 2) || head[5] != 1)
        return locate_off_layout(info, at);
    if (locate_le32(head + LAYOUT_ELF_PLACE) != at) return locate_off_layout(info, at + LAYOUT_ELF_PLACE);
    LocateFile view = {f->read, f->context, f->size - at, false, f->base + at};
    uint64_t end = locate_elf_end(&view, head);
    if (view.failed) return LOCATE_READ_FAILED;
    if (end == 0 || layout_round(end) > f->size - at) return locate_fault(info, LOCATE_BAD_HEADERS, LOCATE_LINUX);
    p->image_end = at + end;
    p->size = layout_round(end);
    *archive_at = at + p->size;
    return locate_padding(f, info, p->image_end, *archive_at);
}

// The one block within a part's image, as in a program file of one target.
static int locate_part_block(LocateFile* f, LocateInfo* info, LocatePart* p, unsigned char* block) {
    uint64_t signature_at = 0;
    int found = locate_count_signatures(f, p->at, p->image_end, &signature_at);
    if (f->failed) return LOCATE_READ_FAILED;
    if (found > 1) return locate_fault(info, LOCATE_BLOCKS, p->kind);
    uint64_t block_at = signature_at + LOCATE_SIGNATURE_SIZE;
    if (found == 0 || block_at > p->image_end || p->image_end - block_at < LOCATE_BLOCK_SIZE)
        return locate_fault(info, LOCATE_NO_BLOCK, p->kind);
    if (!locate_get(f, block_at, block, LOCATE_BLOCK_SIZE)) return LOCATE_READ_FAILED;
    p->block_at = block_at;
    if (memcmp(block, locate_unconfigured, LOCATE_BLOCK_SIZE) == 0)
        return locate_fault(info, LOCATE_UNCONFIGURED, p->kind);
    return LOCATE_FOUND;
}

// The parts where the PE headers and, without the Linux part, the MZ
// header's length put them; then the header as the builder writes it for
// them, and the blocks.
static int locate_several(LocateFile* f, LocateInfo* info) {
    bool with_linux = info->kind == LOCATE_ALL;
    info->fault = LOCATE_UNKNOWN;
    unsigned char h[LAYOUT_HEADER_SIZE];
    if (!locate_get(f, 0, h, sizeof h)) return f->failed ? LOCATE_READ_FAILED : LOCATE_BAD_HEADERS;
    LayoutPe pe;
    if (!layout_read_pe(h, sizeof h, &pe)) return locate_off_layout(info, pe.at < sizeof h - 8 ? pe.at + 6 : 0x3C);
    info->pe_at = pe.at;
    info->pe_length = pe.length;
    if (pe.first_field == 0) return locate_off_layout(info, pe.at + 6);
    if (pe.first <= LAYOUT_HEADER_SIZE || pe.first % LAYOUT_ALIGN != 0) return locate_off_layout(info, pe.first_field);
    // Without the Linux part, the DOS load module's length is the MZ
    // header's: it ends in front of the Windows sections' boundary.
    uint64_t dos_end = pe.first;
    if (!with_linux) {
        dos_end = locate_mz_end(h);
        if (dos_end <= LAYOUT_HEADER_SIZE || layout_round(dos_end) != pe.first) return locate_off_layout(info, 2);
    }
    info->part[0] = {LOCATE_DOS, LAYOUT_HEADER_SIZE, pe.first - LAYOUT_HEADER_SIZE, dos_end, 0};
    info->part[1] = {LOCATE_WINDOWS, pe.first, pe.end - pe.first, pe.end, 0};
    info->parts = 2;
    if (pe.end > f->size) return locate_fault(info, LOCATE_BAD_HEADERS, LOCATE_WINDOWS);
    uint64_t archive_at = pe.end;
    if (with_linux) {
        int problem = locate_linux_part(f, info, &archive_at);
        if (problem != LOCATE_FOUND) return problem;
    }

    unsigned char expected[LAYOUT_HEADER_SIZE];
    memset(expected, 0, sizeof expected);
    const LocatePart& l = info->part[2];
    uint32_t prologue_end = layout_write_head(expected, h, dos_end - LAYOUT_HEADER_SIZE, pe.at, with_linux,
                                              with_linux ? l.at : 0, with_linux ? l.size : 0);
    if (pe.at != layout_pe_at(with_linux, pe.length) || prologue_end > pe.at) return locate_off_layout(info, 0x3C);
    size_t line_end = with_linux ? layout_dos_line_end(h) : 0;
    if (line_end != 0) return locate_off_layout(info, line_end);
    memcpy(expected + pe.at, h + pe.at, pe.length);
    for (uint32_t i = 0; i < sizeof h; i++)
        if (expected[i] != h[i]) return locate_off_layout(info, i);

    unsigned char blocks[LOCATE_PARTS][LOCATE_BLOCK_SIZE];
    for (uint32_t i = 0; i < info->parts; i++) {
        int problem = locate_part_block(f, info, &info->part[i], blocks[i]);
        info->block_at = info->part[0].block_at;
        if (problem != LOCATE_FOUND) return problem;
    }
    info->block_offset = locate_le32(blocks[0]);
    memcpy(info->self_name, blocks[0] + 4, LOCATE_NAME_SIZE - 1);
    for (uint32_t i = 1; i < info->parts; i++) {
        if (memcmp(blocks[i], blocks[0], LOCATE_BLOCK_SIZE) == 0) continue;
        info->other_offset = locate_le32(blocks[i]);
        return locate_fault(info, LOCATE_BLOCKS_DIFFER, info->part[i].kind);
    }
    info->image_end = archive_at;
    if (archive_at > ARC_FILE_LIMIT || info->block_offset != archive_at) return LOCATE_DISAGREES;
    info->archive_offset = info->block_offset;
    return LOCATE_FOUND;
}

int locate_archive(LocateRead read, void* context, uint64_t size, LocateInfo* info) {
    memset(info, 0, sizeof *info);
    info->kind = LOCATE_UNKNOWN;
    LocateFile f = {read, context, size, false, 0};
    unsigned char head[0x40];
    uint32_t have = size < sizeof head ? static_cast<uint32_t>(size) : sizeof head;
    if (!locate_get(&f, 0, head, have)) return LOCATE_READ_FAILED;
    uint64_t end = 0;
    info->kind = locate_kind(&f, head, have, &end);
    if (f.failed) return LOCATE_READ_FAILED;
    if (info->kind == LOCATE_ARCHIVE) return LOCATE_FOUND;
    if (info->kind == LOCATE_UNKNOWN) return LOCATE_NOT_PROGRAM;
    if (locate_is_several(info->kind)) return locate_several(&f, info);
    if (end == 0) return LOCATE_BAD_HEADERS;
    info->image_end = end;

    uint64_t signature_at = 0;
    int found = locate_count_signatures(&f, 0, end, &signature_at);
    if (f.failed) return LOCATE_READ_FAILED;
    if (found > 1) return LOCATE_BLOCKS;
    uint64_t block_at = signature_at + LOCATE_SIGNATURE_SIZE;
    unsigned char block[LOCATE_BLOCK_SIZE];
    if (found == 0 || block_at > end || end - block_at < LOCATE_BLOCK_SIZE) return LOCATE_NO_BLOCK;
    if (!locate_get(&f, block_at, block, LOCATE_BLOCK_SIZE)) return LOCATE_READ_FAILED;
    info->block_at = block_at;
    if (memcmp(block, locate_unconfigured, LOCATE_BLOCK_SIZE) == 0) return LOCATE_UNCONFIGURED;
    info->block_offset = locate_le32(block);
    memcpy(info->self_name, block + 4, LOCATE_NAME_SIZE - 1);
    if (end > ARC_FILE_LIMIT || info->block_offset != end) return LOCATE_DISAGREES;
    info->archive_offset = info->block_offset;
    return LOCATE_FOUND;
}

const char* locate_problem_text(int problem) {
    switch (problem) {
    case LOCATE_FOUND: return "its archive was found";
    case LOCATE_READ_FAILED: return "it could not be read";
    case LOCATE_NOT_PROGRAM: return "neither an archive nor a program file of any target";
    case LOCATE_BAD_HEADERS: return "its headers declare no image within the file";
    case LOCATE_NO_BLOCK: return "its image holds no configuration block";
    case LOCATE_BLOCKS: return "its image holds more than one configuration block";
    case LOCATE_UNCONFIGURED: return "an extractor image that was never configured: it holds no archive";
    case LOCATE_DISAGREES:
        return "its configuration block says the archive starts elsewhere than where its headers say the "
               "image ends";
    case LOCATE_LAYOUT: return "it is not laid out as mksfx lays out such a file";
    case LOCATE_BLOCKS_DIFFER: return "its images' configuration blocks differ";
    default: return "its archive cannot be found";
    }
}

const char* locate_part_problem_text(int problem) {
    switch (problem) {
    case LOCATE_BAD_HEADERS: return "is cut short: its headers reach past the end of the file";
    case LOCATE_NO_BLOCK: return "holds no configuration block";
    case LOCATE_BLOCKS: return "holds more than one configuration block";
    case LOCATE_UNCONFIGURED: return "was never configured: its block points at no archive";
    default: return locate_problem_text(problem);
    }
}

const char* locate_kind_text(LocateKind kind) {
    switch (kind) {
    case LOCATE_ARCHIVE: return "archive";
    case LOCATE_DOS: return "DOS program file";
    case LOCATE_WINDOWS: return "Windows program file";
    case LOCATE_LINUX: return "Linux program file";
    case LOCATE_DOS_WINDOWS: return "program file for DOS and Windows";
    case LOCATE_ALL: return "program file for DOS, Windows and Linux";
    default: return "file";
    }
}

const char* locate_system_text(LocateKind kind) {
    return kind == LOCATE_DOS ? "DOS" : kind == LOCATE_WINDOWS ? "Windows" : "Linux";
}
