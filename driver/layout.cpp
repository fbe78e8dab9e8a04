// The header of a program file for several systems: the MZ fields, and
// with the Linux part the shell text around them and the prologue.
#include "driver/layout.h"

#include <string.h>

// The MZ fields and the shell text around them: "MZ=" and a line end
// (e_cblp), '#' (e_cp's low byte) opening a comment over the DOS fields
// that a line end at byte 28 closes; the first text from byte 29, a '#' at
// 59 opening a comment over e_lfanew, a line end at 64, the prologue from
// LAYOUT_PROLOGUE_AT to the PE headers.
const size_t LAYOUT_COMMENT_END = 28, LAYOUT_TEXT_AT = 29, LAYOUT_TEXT_END = 59;

// What the shell runs. The first text, from byte 29, keeps the umask for
// the image and makes the prologue's own files private. The prologue makes
// a directory of its own (mkdir fails on any name already there, a link
// included) under TMPDIR (or /tmp), XDG_RUNTIME_DIR or HOME, copies into it
// `blocks` blocks of LAYOUT_ALIGN bytes from block `skip` of the file, only
// of a file whose first line is this header's, and keeps the first place
// where the copy runs (its -h, quietly); then runs it with every argument
// and leaves with its exit status, the directory removed on every way out,
// a signal included. Standard error is the shell's only for the image and
// for the one line that says no place would do.
static const char layout_text[] = "u=`umask`;umask 077;t=";
static const char* const layout_prologue[] = {
    "n=${0##*/};trap '[ \"$t\" ]&&rm -rf \"$t\"' 0;trap exit 1 2 3 15\n"
    "for b in \"${TMPDIR:-/tmp}\" \"$XDG_RUNTIME_DIR\" \"$HOME\";do\n"
    "[ \"$b\" ]&&mkdir \"$b/sfx$$\"||continue\n"
    "t=$b/sfx$$;f=$t/$n\n"
    "read l<\"$0\"&&[ \"$l\" = MZ= ]&&dd if=\"$0\" of=\"$f\" bs=512 skip=",
    // skip
    " count=",
    // blocks
    "&&chmod +x \"$f\"&&\"$f\" -h>/dev/null&&break\n"
    "rm -rf \"$t\";t=\n"
    "done 2>/dev/null\n"
    "[ \"$t\" ]||{ echo \"$n: cannot write and run its Linux program in TMPDIR, XDG_RUNTIME_DIR or "
    "HOME\">&2;exit 2;}\n"
    "umask $u;SFX_PROGRAM=$0 \"$f\" \"$@\";exit\n"};

static void layout_put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Text into the header from `at`, as far as the header reaches; returns
// where it ends.
static uint32_t layout_put_text(unsigned char* header, uint32_t at, const char* text) {
    for (; *text; text++, at++)
        if (at < LAYOUT_HEADER_SIZE) header[at] = static_cast<unsigned char>(*text);
    return at;
}

static uint32_t layout_put_number(unsigned char* header, uint32_t at, uint64_t n) {
    char digits[21];
    int k = 20;
    digits[k] = 0;
    do {
        digits[--k] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    return layout_put_text(header, at, digits + k);
}

uint32_t layout_pe_at(bool with_linux, uint32_t length) {
    if (!with_linux) return LAYOUT_PE_AT;
    return length > LAYOUT_HEADER_SIZE ? 0 : (LAYOUT_HEADER_SIZE - length) & ~7u;
}

size_t layout_dos_line_end(const unsigned char* mz) {
    for (const auto& range : LAYOUT_DOS_FIELDS)
        for (size_t i = range[0]; i < range[1]; i++)
            if (mz[i] == '\n') return i;
    return 0;
}

uint32_t layout_write_head(unsigned char* h, const unsigned char* dos, uint64_t module, uint32_t pe_at,
                           bool with_linux, uint64_t linux_at, uint64_t linux_size) {
    uint64_t dos_end = LAYOUT_HEADER_SIZE + module;
    h[0] = 'M';
    h[1] = 'Z';
    layout_put16(&h[2], static_cast<uint32_t>(dos_end % 512));
    layout_put16(&h[4], static_cast<uint32_t>((dos_end + 511) / 512));
    layout_put16(&h[8], LAYOUT_HEADER_SIZE / 16);
    for (const auto& range : LAYOUT_DOS_FIELDS) memcpy(&h[range[0]], &dos[range[0]], range[1] - range[0]);
    layout_put16(&h[24], 0x40);
    layout_put16(&h[0x3C], pe_at & 0xFFFF);
    layout_put16(&h[0x3E], pe_at >> 16);
    if (!with_linux) return 0;
    layout_put16(&h[2], LAYOUT_DOS_LAST);
    layout_put16(&h[4], LAYOUT_DOS_PAGES);
    h[LAYOUT_COMMENT_END] = '\n';
    memset(&h[LAYOUT_TEXT_AT], ' ', LAYOUT_TEXT_END - LAYOUT_TEXT_AT);
    layout_put_text(h, LAYOUT_TEXT_AT, layout_text);
    h[LAYOUT_TEXT_END] = '#';
    h[LAYOUT_PROLOGUE_AT - 1] = '\n';
    uint32_t at = layout_put_text(h, LAYOUT_PROLOGUE_AT, layout_prologue[0]);
    at = layout_put_number(h, at, linux_at / LAYOUT_ALIGN);
    at = layout_put_text(h, at, layout_prologue[1]);
    at = layout_put_number(h, at, linux_size / LAYOUT_ALIGN);
    return layout_put_text(h, at, layout_prologue[2]);
}

static uint32_t layout_le16(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

static uint32_t layout_le32(const unsigned char* p) {
    return layout_le16(p) | layout_le16(p + 2) << 16;
}

bool layout_read_pe(const unsigned char* file, uint32_t n, LayoutPe* pe) {
    if (n < 0x40) return false;
    pe->at = layout_le32(file + 0x3C);
    if (pe->at > n || n - pe->at < 24 || memcmp(file + pe->at, "PE\0\0", 4) != 0) return false;
    const unsigned char* coff = file + pe->at + 4;
    pe->sections = layout_le16(coff + 2);
    pe->table = pe->at + 24 + layout_le16(coff + 16);
    uint64_t length = pe->table - pe->at + 40ull * pe->sections;
    if (pe->sections == 0 || length > n - pe->at) return false;
    pe->length = static_cast<uint32_t>(length);
    pe->first = pe->end = 0;
    pe->first_field = 0;
    for (uint32_t i = 0; i < pe->sections; i++) {
        const unsigned char* s = file + pe->table + 40 * i;
        uint64_t size = layout_le32(s + 16), at = layout_le32(s + 20);
        if (size == 0) continue;
        if (pe->first_field == 0 || at < pe->first) {
            pe->first = at;
            pe->first_field = pe->table + 40 * i + 20;
        }
        if (at + size > pe->end) pe->end = at + size;
    }
    return true;
}
