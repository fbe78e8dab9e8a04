// A program file for several systems: the images checked against the
// layout, the parts planned and written behind the header that
// driver/layout.h writes, and the layout the locator reads back.
#include "builder/combined.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "builder/fileio.h"
#include "builder/stub.h"
#include "driver/archive.h"
#include "driver/layout.h"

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

// The PE headers as the layout needs them: where they and the sections
// lie (driver/layout.h), and what moving the sections takes for granted.
struct CombinedPe {
    LayoutPe layout;
    uint32_t size_of_headers, file_alignment, section_alignment;
    uint32_t symbols;         // PointerToSymbolTable
    uint32_t certificates;    // the sizes of the two data directories found by file position
    uint32_t debug;
};

// The PE headers of a file whose first `n` bytes are at `file`, all within
// them; empty, or what is wrong.
static std::string combined_read_pe(const unsigned char* file, size_t n, CombinedPe* pe) {
    if (n < 0x40 || file[0] != 'M' || file[1] != 'Z') return "no MZ header";
    uint32_t at = arc_le32(file + 0x3C);
    if (at > n || n - at < 24 || memcmp(file + at, "PE\0\0", 4) != 0) return "no PE header";
    if (!layout_read_pe(file, static_cast<uint32_t>(n), &pe->layout)) return "PE headers that end past its header";
    const unsigned char* coff = file + at + 4;
    const unsigned char* optional = coff + 20;
    uint32_t optional_size = combined_le16(coff + 16);
    pe->symbols = arc_le32(coff + 8);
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
static uint32_t combined_raw_size(const unsigned char* file, const LayoutPe& pe, uint32_t i) {
    return arc_le32(file + pe.table + 40 * i + 16);
}

static uint32_t combined_raw_at(const unsigned char* file, const LayoutPe& pe, uint32_t i) {
    return arc_le32(file + pe.table + 40 * i + 20);
}

static std::string combined_check_dos(const std::vector<unsigned char>& d, uint64_t block, CombinedTargets targets) {
    uint64_t header = combined_le16(d.data() + 8) * 16ull;
    if (combined_le16(d.data() + 6) != 0) return "it has relocations, for which the layout's header has no room";
    if (header < 28 || header > block) return "its header does not end in front of its configuration block";
    uint64_t module = d.size() - header;
    if (targets != COMBINED_ALL) return "";
    if (module > LAYOUT_DOS_MODULE_MAX)
        return "its load module of " + std::to_string(module) + " bytes is more than the " +
               std::to_string(LAYOUT_DOS_MODULE_MAX) + " that every reading of the shell header's page count loads";
    size_t line_end = layout_dos_line_end(d.data());
    if (line_end != 0)
        return "byte " + std::to_string(line_end) + " of its header is a line end, which would end the shell's "
               "comment over it";
    return "";
}

// Its imports and base relocations are found by address, not by file
// position, and stay as they are; so do the addresses of its sections.
static std::string combined_check_windows(const std::vector<unsigned char>& w, uint64_t block, CombinedTargets targets,
                                          uint32_t* pe_at) {
    CombinedPe pe;
    std::string problem = combined_read_pe(w.data(), std::min<size_t>(w.size(), LAYOUT_HEADER_SIZE), &pe);
    if (!problem.empty()) return problem;
    if (pe.size_of_headers != LAYOUT_HEADER_SIZE)
        return "its headers take " + std::to_string(pe.size_of_headers) + " bytes, not the " +
               std::to_string(LAYOUT_HEADER_SIZE) + " that the layout shares with the DOS header";
    if (pe.file_alignment != LAYOUT_ALIGN)
        return "its file alignment is " + std::to_string(pe.file_alignment) + ", not " +
               std::to_string(LAYOUT_ALIGN);
    if (pe.section_alignment < 4096)
        return "its section alignment of " + std::to_string(pe.section_alignment) +
               " is less than a page: its sections lie in the file where they lie in memory, and cannot move";
    if (pe.symbols != 0) return "it holds a symbol table, found by its position in the file";
    if (pe.certificates != 0) return "it holds a certificate table, found by its position in the file";
    if (pe.debug != 0) return "it holds a debug directory, whose data are found by their position in the file";
    uint32_t length = pe.layout.length;
    *pe_at = layout_pe_at(targets == COMBINED_ALL, length);
    if (length > LAYOUT_HEADER_SIZE - LAYOUT_PE_AT || *pe_at + length > LAYOUT_HEADER_SIZE)
        return "its PE headers (" + std::to_string(length) + " bytes) do not fit between the MZ header and byte " +
               std::to_string(LAYOUT_HEADER_SIZE);
    for (uint32_t i = 0; i < pe.layout.sections; i++) {
        uint64_t size = combined_raw_size(w.data(), pe.layout, i), at = combined_raw_at(w.data(), pe.layout, i);
        if (size != 0 && (at < LAYOUT_HEADER_SIZE || at % LAYOUT_ALIGN != 0 || at + size > w.size()))
            return "its section " + std::to_string(i + 1) + " lies elsewhere than behind its headers";
    }
    if (block < LAYOUT_HEADER_SIZE) return "its configuration block lies in its headers";
    return "";
}

static std::string combined_check_linux(const std::vector<unsigned char>& l) {
    for (size_t i = LAYOUT_ELF_PLACE; i < LAYOUT_ELF_PLACE + 4; i++)
        if (l[i] != 0)
            return "bytes 12 to 15 of its ELF identification, where the layout writes its place, are not zero";
    return "";
}

// Where the parts go, from the images.
static void combined_plan(CombinedImages* im) {
    CombinedLayout& l = im->layout;
    uint64_t dos_header = combined_le16(im->dos.data() + 8) * 16ull;
    uint64_t windows_at = layout_round(LAYOUT_HEADER_SIZE + im->dos.size() - dos_header);
    uint64_t windows_size = im->windows.size() - LAYOUT_HEADER_SIZE;
    l.parts.clear();
    l.parts.push_back({LOCATE_DOS, LAYOUT_HEADER_SIZE, windows_at - LAYOUT_HEADER_SIZE,
                       LAYOUT_HEADER_SIZE + im->blocks[0] - dos_header});
    l.parts.push_back({LOCATE_WINDOWS, windows_at, windows_size, windows_at + im->blocks[1] - LAYOUT_HEADER_SIZE});
    l.archive_at = windows_at + windows_size;
    if (l.targets == COMBINED_ALL) {
        uint64_t linux_at = layout_round(l.archive_at);
        l.parts[1].size = linux_at - windows_at;
        l.parts.push_back({LOCATE_LINUX, linux_at, layout_round(im->linux_image.size()), linux_at + im->blocks[2]});
        l.archive_at = linux_at + l.parts[2].size;
    }
}

// The header in front of the PE headers (driver/layout.h) for these
// images; where its prologue ends.
static uint32_t combined_write_head(const CombinedImages& im, unsigned char* h) {
    const CombinedLayout& l = im.layout;
    uint64_t dos_header = combined_le16(im.dos.data() + 8) * 16ull;
    bool with_linux = l.targets == COMBINED_ALL;
    return layout_write_head(h, im.dos.data(), im.dos.size() - dos_header, l.pe_at, with_linux,
                             with_linux ? l.parts[2].at : 0, with_linux ? l.parts[2].size : 0);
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
        std::vector<unsigned char> head(LAYOUT_HEADER_SIZE, 0);
        uint32_t end = combined_write_head(*im, head.data());
        if (end > im->layout.pe_at)
            return "the shell prologue (" + std::to_string(end - LAYOUT_PROLOGUE_AT) + " bytes from byte " +
                   std::to_string(LAYOUT_PROLOGUE_AT) + ") does not fit in front of the PE headers of " + paths[1] +
                   " (at byte " + std::to_string(im->layout.pe_at) + ")";
    }
    return "";
}

std::vector<unsigned char> combined_head(const CombinedImages& im, const std::string& self_name) {
    const CombinedLayout& l = im.layout;
    std::vector<unsigned char> h(l.archive_at, 0);
    const std::vector<unsigned char>& d = im.dos;
    const std::vector<unsigned char>& w = im.windows;
    // The MZ header and the shell's text, the DOS image's load module
    // behind the header.
    combined_write_head(im, h.data());
    if (l.targets == COMBINED_ALL) {
        const CombinedPart& linux_part = l.parts[2];
        std::copy(im.linux_image.begin(), im.linux_image.end(), &h[linux_part.at]);
        combined_put32(&h[linux_part.at + LAYOUT_ELF_PLACE], static_cast<uint32_t>(linux_part.at));
    }
    uint64_t dos_header = combined_le16(d.data() + 8) * 16ull;
    std::copy(d.begin() + static_cast<long>(dos_header), d.end(), &h[LAYOUT_HEADER_SIZE]);
    // The Windows image's PE headers, its sections moved by one amount.
    CombinedPe pe;
    combined_read_pe(w.data(), LAYOUT_HEADER_SIZE, &pe);
    const LayoutPe& p = pe.layout;
    uint64_t windows_at = l.parts[1].at;
    std::copy(&w[p.at], &w[p.at + p.length], &h[l.pe_at]);
    std::copy(w.begin() + LAYOUT_HEADER_SIZE, w.end(), &h[windows_at]);
    for (uint32_t i = 0; i < p.sections; i++) {
        if (combined_raw_size(w.data(), p, i) == 0) continue;
        uint32_t moved = combined_raw_at(w.data(), p, i) + static_cast<uint32_t>(windows_at - LAYOUT_HEADER_SIZE);
        combined_put32(&h[l.pe_at + (p.table - p.at) + 40 * i + 20], moved);
    }
    for (const CombinedPart& part : l.parts)
        stub_configure(&h[part.block_at], static_cast<uint32_t>(l.archive_at), self_name);
    return h;
}

bool combined_locate(LocateRead read, void* context, uint64_t size, CombinedLayout* layout) {
    LocateInfo info;
    if (locate_archive(read, context, size, &info) != LOCATE_FOUND || !locate_is_several(info.kind)) return false;
    CombinedLayout l;
    l.targets = info.kind == LOCATE_ALL ? COMBINED_ALL : COMBINED_DOS_WINDOWS;
    l.pe_at = info.pe_at;
    for (uint32_t i = 0; i < info.parts; i++)
        l.parts.push_back({info.part[i].kind, info.part[i].at, info.part[i].size, info.part[i].block_at});
    l.archive_at = info.archive_offset;
    *layout = l;
    return true;
}
