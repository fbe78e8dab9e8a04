// The layout of a program file for several systems: the images checked,
// the header, the shell prologue and the parts written, and the same
// layout read back from a file.
#include "builder/combined.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "builder/fileio.h"
#include "builder/stub.h"
#include "driver/archive.h"

// The PE headers' place: right behind the MZ fields, or, behind the shell
// prologue, as far back as they fit, at a multiple of 8.
const uint32_t COMBINED_PE_AT = 0x40;
// The MZ fields and the shell text around them: "MZ=" and a line end
// (e_cblp), '#' (e_cp's low byte) opening a comment over the DOS fields
// that a line end at byte 28 closes; the first text from byte 29, a '#' at
// 59 opening a comment over e_lfanew, a line end at 64, the rest of the
// text from 65 to the PE headers.
const size_t COMBINED_COMMENT_END = 28, COMBINED_TEXT_AT = 29, COMBINED_TEXT_END = 59, COMBINED_REST_AT = 65;
// e_cp 35 and e_cblp 2621 as DOS loaders read them: whole pages (DOSBox),
// or 34 pages and e_cblp bytes, or 34 pages and e_cblp modulo 512 (61);
// the least of these, less the header, is the most the DOS image's load
// module may be. What they load past it lands where the image's start-up
// clears its bss and sets its stack.
const uint32_t COMBINED_DOS_PAGES = 35, COMBINED_DOS_LAST = 0x0A3D;
const uint32_t COMBINED_DOS_MODULE_MAX = (COMBINED_DOS_PAGES - 1) * 512 + COMBINED_DOS_LAST % 512 - COMBINED_HEADER_SIZE;
// The bytes of the DOS image's own header copied into the comment: the
// memory it asks for, its stack and its entry point.
const size_t COMBINED_DOS_FIELDS[][2] = {{10, 18}, {20, 24}};
// Where the Linux image keeps its place in the file: the last four bytes
// of its ELF identification (platform/posix.cpp reads them).
const size_t COMBINED_ELF_PLACE = 12;
// Larger images than any extractor's are refused before they are read.
const uint64_t COMBINED_IMAGE_MAX = 1 << 24;

static const char* const combined_names[] = {"dos", "windows", "linux"};
static const LocateKind combined_kinds[] = {LOCATE_DOS, LOCATE_WINDOWS, LOCATE_LINUX};

static uint32_t combined_le16(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

static void combined_put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

static void combined_put32(unsigned char* p, uint32_t v) {
    combined_put16(p, v & 0xFFFF);
    combined_put16(p + 2, v >> 16);
}

static uint64_t combined_round(uint64_t n) {
    return (n + COMBINED_ALIGN - 1) / COMBINED_ALIGN * COMBINED_ALIGN;
}

static size_t combined_count(CombinedTargets targets) {
    return targets == COMBINED_ALL ? 3 : 2;
}

bool combined_targets(const std::string& value, CombinedTargets* targets) {
    if (value == "all") {
        *targets = COMBINED_ALL;
        return true;
    }
    bool seen[3] = {false, false, false};
    size_t start = 0;
    for (;;) {
        size_t comma = value.find(',', start);
        std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int i = 0;
        while (i < 3 && name != combined_names[i]) i++;
        if (i == 3 || seen[i]) return false;
        seen[i] = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (!seen[0] || !seen[1]) return false;
    *targets = seen[2] ? COMBINED_ALL : COMBINED_DOS_WINDOWS;
    return true;
}

std::vector<std::string> combined_target_names(CombinedTargets targets) {
    return std::vector<std::string>(combined_names, combined_names + combined_count(targets));
}

// The PE headers as the layout needs them.
struct CombinedPe {
    uint32_t at;              // e_lfanew
    uint32_t length;          // signature, file header, optional header, section table
    uint32_t table;           // the section table, from the start of the file
    uint32_t sections;
    uint32_t size_of_headers, file_alignment, section_alignment;
    uint32_t symbols;         // PointerToSymbolTable
    uint32_t certificates;    // the sizes of the two data directories found by file position
    uint32_t debug;
};

// The PE headers of a file whose first `n` bytes are at `file`, all within
// them; empty, or what is wrong.
static std::string combined_read_pe(const unsigned char* file, size_t n, CombinedPe* pe) {
    if (n < 0x40 || file[0] != 'M' || file[1] != 'Z') return "no MZ header";
    pe->at = arc_le32(file + 0x3C);
    if (pe->at > n || n - pe->at < 24 || memcmp(file + pe->at, "PE\0\0", 4) != 0) return "no PE header";
    const unsigned char* coff = file + pe->at + 4;
    const unsigned char* optional = coff + 20;
    uint32_t optional_size = combined_le16(coff + 16);
    pe->sections = combined_le16(coff + 2);
    pe->symbols = arc_le32(coff + 8);
    pe->table = pe->at + 24 + optional_size;
    pe->length = 24 + optional_size + 40 * pe->sections;
    if (pe->sections == 0 || pe->length > n - pe->at) return "PE headers that end past its header";
    uint32_t magic = combined_le16(optional);
    uint32_t directories = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
    if (directories == 0 || optional_size < directories) return "an optional header neither PE32 nor PE32+";
    pe->section_alignment = arc_le32(optional + 32);
    pe->file_alignment = arc_le32(optional + 36);
    pe->size_of_headers = arc_le32(optional + 60);
    uint32_t count = arc_le32(optional + directories - 4);
    uint32_t sizes[2] = {0, 0};
    const uint32_t wanted[2] = {4, 6};  // the certificate table, the debug directory
    for (int i = 0; i < 2; i++)
        if (wanted[i] < count && directories + 8 * wanted[i] + 8 <= optional_size)
            sizes[i] = arc_le32(optional + directories + 8 * wanted[i] + 4);
    pe->certificates = sizes[0];
    pe->debug = sizes[1];
    return "";
}

// Section i's raw data: its size and where it lies.
static uint32_t combined_raw_size(const unsigned char* file, const CombinedPe& pe, uint32_t i) {
    return arc_le32(file + pe.table + 40 * i + 16);
}

static uint32_t combined_raw_at(const unsigned char* file, const CombinedPe& pe, uint32_t i) {
    return arc_le32(file + pe.table + 40 * i + 20);
}

static std::string combined_check_dos(const std::vector<unsigned char>& d, uint64_t block, CombinedTargets targets) {
    uint64_t header = combined_le16(d.data() + 8) * 16ull;
    if (combined_le16(d.data() + 6) != 0) return "it has relocations, for which the layout's header has no room";
    if (header < 28 || header > block) return "its header does not end in front of its configuration block";
    uint64_t module = d.size() - header;
    if (targets != COMBINED_ALL) return "";
    if (module > COMBINED_DOS_MODULE_MAX)
        return "its load module of " + std::to_string(module) + " bytes is more than the " +
               std::to_string(COMBINED_DOS_MODULE_MAX) + " that every reading of the shell header's page count loads";
    for (const auto& range : COMBINED_DOS_FIELDS)
        for (size_t i = range[0]; i < range[1]; i++)
            if (d[i] == '\n')
                return "byte " + std::to_string(i) + " of its header is a line end, which would end the shell's "
                       "comment over it";
    return "";
}

// Its imports and base relocations are found by address, not by file
// position, and stay as they are; so do the addresses of its sections.
static std::string combined_check_windows(const std::vector<unsigned char>& w, uint64_t block, CombinedTargets targets,
                                          uint32_t* pe_at) {
    CombinedPe pe;
    std::string problem = combined_read_pe(w.data(), std::min<size_t>(w.size(), COMBINED_HEADER_SIZE), &pe);
    if (!problem.empty()) return problem;
    if (pe.size_of_headers != COMBINED_HEADER_SIZE)
        return "its headers take " + std::to_string(pe.size_of_headers) + " bytes, not the " +
               std::to_string(COMBINED_HEADER_SIZE) + " that the layout shares with the DOS header";
    if (pe.file_alignment != COMBINED_ALIGN)
        return "its file alignment is " + std::to_string(pe.file_alignment) + ", not " +
               std::to_string(COMBINED_ALIGN);
    if (pe.section_alignment < 4096)
        return "its section alignment of " + std::to_string(pe.section_alignment) +
               " is less than a page: its sections lie in the file where they lie in memory, and cannot move";
    if (pe.symbols != 0) return "it holds a symbol table, found by its position in the file";
    if (pe.certificates != 0) return "it holds a certificate table, found by its position in the file";
    if (pe.debug != 0) return "it holds a debug directory, whose data are found by their position in the file";
    *pe_at = targets == COMBINED_ALL ? (COMBINED_HEADER_SIZE - pe.length) & ~7u : COMBINED_PE_AT;
    if (pe.length > COMBINED_HEADER_SIZE - COMBINED_PE_AT || *pe_at + pe.length > COMBINED_HEADER_SIZE)
        return "its PE headers (" + std::to_string(pe.length) + " bytes) do not fit between the MZ header and byte " +
               std::to_string(COMBINED_HEADER_SIZE);
    for (uint32_t i = 0; i < pe.sections; i++) {
        uint64_t size = combined_raw_size(w.data(), pe, i), at = combined_raw_at(w.data(), pe, i);
        if (size != 0 && (at < COMBINED_HEADER_SIZE || at % COMBINED_ALIGN != 0 || at + size > w.size()))
            return "its section " + std::to_string(i + 1) + " lies elsewhere than behind its headers";
    }
    if (block < COMBINED_HEADER_SIZE) return "its configuration block lies in its headers";
    return "";
}

static std::string combined_check_linux(const std::vector<unsigned char>& l) {
    for (size_t i = COMBINED_ELF_PLACE; i < COMBINED_ELF_PLACE + 4; i++)
        if (l[i] != 0)
            return "bytes 12 to 15 of its ELF identification, where the layout writes its place, are not zero";
    return "";
}

// What the shell runs. The first text, from byte 29, keeps the umask for
// the image and makes the prologue's own files private. The rest, from
// byte 65, makes a directory of its own (mkdir fails on any name already
// there, a link included) under TMPDIR (or /tmp), XDG_RUNTIME_DIR or HOME,
// copies into it `blocks` blocks of COMBINED_ALIGN bytes from block `skip`
// of the file, only of a file whose first line is this header's, and keeps
// the first place where the copy runs (its -h, quietly); then runs it with
// every argument and leaves with its exit status, the directory removed on
// every way out, a signal included. Standard error is the shell's only for
// the image and for the one line that says no place would do.
static const char combined_text[] = "u=`umask`;umask 077;t=";

static std::string combined_rest(uint64_t skip, uint64_t blocks) {
    return "n=${0##*/};trap '[ \"$t\" ]&&rm -rf \"$t\"' 0;trap exit 1 2 3 15\n"
           "for b in \"${TMPDIR:-/tmp}\" \"$XDG_RUNTIME_DIR\" \"$HOME\";do\n"
           "[ \"$b\" ]&&mkdir \"$b/sfx$$\"||continue\n"
           "t=$b/sfx$$;f=$t/$n\n"
           "read l<\"$0\"&&[ \"$l\" = MZ= ]&&dd if=\"$0\" of=\"$f\" bs=512 skip=" +
           std::to_string(skip) + " count=" + std::to_string(blocks) +
           "&&chmod +x \"$f\"&&\"$f\" -h>/dev/null&&break\n"
           "rm -rf \"$t\";t=\n"
           "done 2>/dev/null\n"
           "[ \"$t\" ]||{ echo \"$n: cannot write and run its Linux program in TMPDIR, XDG_RUNTIME_DIR or "
           "HOME\">&2;exit 2;}\n"
           "umask $u;SFX_PROGRAM=$0 \"$f\" \"$@\";exit\n";
}

// Where the parts go, from the images.
static void combined_plan(CombinedImages* im) {
    CombinedLayout& l = im->layout;
    uint64_t dos_header = combined_le16(im->dos.data() + 8) * 16ull;
    uint64_t windows_at = combined_round(COMBINED_HEADER_SIZE + im->dos.size() - dos_header);
    uint64_t windows_size = im->windows.size() - COMBINED_HEADER_SIZE;
    l.parts.clear();
    l.parts.push_back({LOCATE_DOS, COMBINED_HEADER_SIZE, windows_at - COMBINED_HEADER_SIZE,
                       COMBINED_HEADER_SIZE + im->blocks[0] - dos_header});
    l.parts.push_back({LOCATE_WINDOWS, windows_at, windows_size, windows_at + im->blocks[1] - COMBINED_HEADER_SIZE});
    l.archive_at = windows_at + windows_size;
    if (l.targets == COMBINED_ALL) {
        uint64_t linux_at = combined_round(l.archive_at);
        l.parts[1].size = linux_at - windows_at;
        l.parts.push_back({LOCATE_LINUX, linux_at, combined_round(im->linux_image.size()), linux_at + im->blocks[2]});
        l.archive_at = linux_at + l.parts[2].size;
    }
}

std::string combined_open_images(CombinedTargets targets, const std::vector<std::string>& paths,
                                 CombinedImages* im) {
    im->layout.targets = targets;
    im->paths = paths;
    im->devs.clear();
    im->inos.clear();
    std::vector<unsigned char>* bytes[] = {&im->dos, &im->windows, &im->linux_image};
    for (size_t i = 0; i < combined_count(targets); i++) {
        StubImage image;
        std::string problem = stub_open(paths[i], &image);
        if (problem.empty() && image.kind != combined_kinds[i])
            problem = std::string("not the ") + combined_names[i] + " extractor image";
        if (problem.empty() && image.size > COMBINED_IMAGE_MAX) problem = "larger than any extractor image";
        struct stat st;
        if (problem.empty() && fstat(image.fd, &st) != 0) problem = std::string("cannot be read: ") + strerror(errno);
        if (problem.empty()) {
            im->devs.push_back(st.st_dev);
            im->inos.push_back(st.st_ino);
            bytes[i]->resize(image.size);
            errno = 0;
            if (fileio_pread(image.fd, bytes[i]->data(), image.size, 0) != static_cast<long>(image.size))
                problem = std::string("cannot be read: ") + (errno ? strerror(errno) : "it is shorter than it was");
            im->blocks[i] = image.block;
        }
        stub_close(&image);
        if (!problem.empty()) return paths[i] + ": " + problem;
        problem = i == 0   ? combined_check_dos(im->dos, im->blocks[0], targets)
                  : i == 1 ? combined_check_windows(im->windows, im->blocks[1], targets, &im->layout.pe_at)
                           : combined_check_linux(im->linux_image);
        if (!problem.empty()) return paths[i] + ": " + problem + "; it does not fit a program file for several systems";
    }
    combined_plan(im);
    if (targets == COMBINED_ALL) {
        const CombinedPart& l = im->layout.parts[2];
        std::string rest = combined_rest(l.at / COMBINED_ALIGN, l.size / COMBINED_ALIGN);
        if (COMBINED_REST_AT + rest.size() > im->layout.pe_at)
            return "the shell prologue (" + std::to_string(rest.size()) + " bytes from byte " +
                   std::to_string(COMBINED_REST_AT) + ") does not fit in front of the PE headers of " + paths[1] +
                   " (at byte " + std::to_string(im->layout.pe_at) + ")";
    }
    return "";
}

std::vector<unsigned char> combined_head(const CombinedImages& im, const std::string& self_name) {
    const CombinedLayout& l = im.layout;
    std::vector<unsigned char> h(l.archive_at, 0);
    const std::vector<unsigned char>& d = im.dos;
    const std::vector<unsigned char>& w = im.windows;
    // The MZ header: the DOS image's fields, its load module behind
    // COMBINED_HEADER_SIZE bytes, no relocations.
    uint64_t dos_header = combined_le16(d.data() + 8) * 16ull;
    uint64_t dos_end = COMBINED_HEADER_SIZE + d.size() - dos_header;
    h[0] = 'M';
    h[1] = 'Z';
    combined_put16(&h[2], static_cast<uint32_t>(dos_end % 512));
    combined_put16(&h[4], static_cast<uint32_t>((dos_end + 511) / 512));
    combined_put16(&h[8], COMBINED_HEADER_SIZE / 16);
    for (const auto& range : COMBINED_DOS_FIELDS) std::copy(&d[range[0]], &d[range[1]], &h[range[0]]);
    combined_put16(&h[24], 0x40);
    combined_put32(&h[0x3C], l.pe_at);
    if (l.targets == COMBINED_ALL) {
        combined_put16(&h[2], COMBINED_DOS_LAST);
        combined_put16(&h[4], COMBINED_DOS_PAGES);
        h[COMBINED_COMMENT_END] = '\n';
        std::fill(&h[COMBINED_TEXT_AT], &h[COMBINED_TEXT_END], ' ');
        memcpy(&h[COMBINED_TEXT_AT], combined_text, sizeof combined_text - 1);
        h[COMBINED_TEXT_END] = '#';
        h[COMBINED_REST_AT - 1] = '\n';
        const CombinedPart& linux_part = l.parts[2];
        std::string rest = combined_rest(linux_part.at / COMBINED_ALIGN, linux_part.size / COMBINED_ALIGN);
        memcpy(&h[COMBINED_REST_AT], rest.data(), rest.size());
        std::copy(im.linux_image.begin(), im.linux_image.end(), &h[linux_part.at]);
        combined_put32(&h[linux_part.at + COMBINED_ELF_PLACE], static_cast<uint32_t>(linux_part.at));
    }
    std::copy(d.begin() + static_cast<long>(dos_header), d.end(), &h[COMBINED_HEADER_SIZE]);
    // The Windows image's PE headers, its sections moved by one amount.
    CombinedPe pe;
    combined_read_pe(w.data(), COMBINED_HEADER_SIZE, &pe);
    uint64_t windows_at = l.parts[1].at;
    std::copy(&w[pe.at], &w[pe.at + pe.length], &h[l.pe_at]);
    std::copy(w.begin() + COMBINED_HEADER_SIZE, w.end(), &h[windows_at]);
    for (uint32_t i = 0; i < pe.sections; i++) {
        if (combined_raw_size(w.data(), pe, i) == 0) continue;
        uint32_t moved = combined_raw_at(w.data(), pe, i) + static_cast<uint32_t>(windows_at - COMBINED_HEADER_SIZE);
        combined_put32(&h[l.pe_at + (pe.table - pe.at) + 40 * i + 20], moved);
    }
    for (const CombinedPart& p : l.parts)
        stub_configure(&h[p.block_at], static_cast<uint32_t>(l.archive_at), self_name);
    return h;
}

// `n` bytes of the file at `at` into `out`; false unless all are there.
static bool combined_get(LocateRead read, void* context, uint64_t size, uint64_t at, uint64_t n,
                         std::vector<unsigned char>* out) {
    if (at > size || n > size - at || n > COMBINED_IMAGE_MAX) return false;
    out->resize(n);
    for (uint64_t done = 0; done < n;) {
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n - done, 1 << 20));
        if (read(context, at + done, out->data() + done, want) != static_cast<long>(want)) return false;
        done += want;
    }
    return true;
}

// Where the one signature in the part is, and that the block behind it
// points at `archive_at`.
static bool combined_find_block(LocateRead read, void* context, uint64_t size, CombinedPart* p, uint64_t archive_at) {
    std::vector<unsigned char> b;
    if (!combined_get(read, context, size, p->at, p->size, &b)) return false;
    size_t found = 0, count = 0;
    for (size_t i = 0; i + LOCATE_SIGNATURE_SIZE <= b.size(); i++)
        if (locate_is_signature(&b[i]) && count++ == 0) found = i;
    if (count != 1) return false;
    size_t block = found + LOCATE_SIGNATURE_SIZE;
    if (b.size() - block < LOCATE_BLOCK_SIZE || arc_le32(&b[block]) != archive_at) return false;
    p->block_at = p->at + block;
    return true;
}

// A read of the file from `base` on, for the Linux image's own headers.
struct CombinedWindow {
    LocateRead read;
    void* context;
    uint64_t base;
};

static long combined_window_read(void* context, uint64_t at, unsigned char* buf, uint32_t n) {
    const CombinedWindow* w = static_cast<const CombinedWindow*>(context);
    return w->read(w->context, w->base + at, buf, n);
}

bool combined_locate(LocateRead read, void* context, uint64_t size, CombinedLayout* layout) {
    std::vector<unsigned char> h;
    CombinedPe pe;
    if (!combined_get(read, context, size, 0, COMBINED_HEADER_SIZE, &h) ||
        !combined_read_pe(h.data(), h.size(), &pe).empty() || combined_le16(&h[8]) != COMBINED_HEADER_SIZE / 16)
        return false;
    CombinedLayout l;
    l.targets = h[2] == '=' && h[3] == '\n' ? COMBINED_ALL : COMBINED_DOS_WINDOWS;
    l.pe_at = pe.at;
    uint64_t first = UINT64_MAX, end = 0;
    for (uint32_t i = 0; i < pe.sections; i++) {
        uint64_t n = combined_raw_size(h.data(), pe, i), at = combined_raw_at(h.data(), pe, i);
        if (n == 0) continue;
        first = std::min(first, at);
        end = std::max(end, at + n);
    }
    if (first <= COMBINED_HEADER_SIZE || first == UINT64_MAX || first % COMBINED_ALIGN != 0 || end > size) return false;
    l.parts.push_back({LOCATE_DOS, COMBINED_HEADER_SIZE, first - COMBINED_HEADER_SIZE, 0});
    l.parts.push_back({LOCATE_WINDOWS, first, end - first, 0});
    l.archive_at = end;
    if (l.targets == COMBINED_ALL) {
        uint64_t linux_at = combined_round(end);
        CombinedWindow window = {read, context, linux_at};
        LocateInfo info;
        int found = linux_at < size ? locate_archive(combined_window_read, &window, size - linux_at, &info)
                                    : LOCATE_READ_FAILED;
        if ((found != LOCATE_DISAGREES && found != LOCATE_FOUND) || info.kind != LOCATE_LINUX) return false;
        unsigned char place[4];
        if (read(context, linux_at + COMBINED_ELF_PLACE, place, 4) != 4 || arc_le32(place) != linux_at) return false;
        l.parts[1].size = linux_at - first;
        l.archive_at = linux_at + combined_round(info.image_end);
        l.parts.push_back({LOCATE_LINUX, linux_at, l.archive_at - linux_at, linux_at + info.block_at});
        if (info.block_offset != l.archive_at) return false;
    }
    if (l.archive_at > size) return false;
    for (int i = 0; i < 2; i++)
        if (!combined_find_block(read, context, size, &l.parts[i], l.archive_at)) return false;
    *layout = l;
    return true;
}
