// The layout of a program file for several systems (mksfx --target all, or
// dos,windows): one archive behind the DOS, the Windows and the Linux
// extractor images, each image's configuration block pointing at it. The
// builder writes it (builder/combined.h) and the locator reads it back
// (driver/locate.h); both take the header's bytes from here, so that a
// file is read as one only when its header is, byte for byte, the one the
// builder writes for its parts.
//
// The file's first LAYOUT_HEADER_SIZE bytes are header: an MZ header with
// the DOS image's fields, whose load module starts right behind it, and
// the Windows image's PE headers at e_lfanew, which the Windows loader
// finds there while DOS reads only the MZ fields. Then come the parts,
// each at a LAYOUT_ALIGN boundary: the DOS image's load module, the
// Windows image's sections (every PointerToRawData moved by one amount,
// the addresses in memory kept), and with the Linux image the image itself,
// padded to the boundary, so that the shell prologue copies it whole in
// blocks. The archive follows the last part.
//
// For Linux the MZ header doubles as a shell script: a file that is not ELF
// and has no "#!" is run by the shell that fails to execute it, and the
// header's bytes are an empty assignment ("MZ=" and a line end, which make
// e_cblp 2621), comments over the DOS fields (e_cp 35 is '#'), and from
// byte 64 a prologue that copies the Linux image to a directory of its
// own, runs it with SFX_PROGRAM naming this file and removes it again. The
// Linux image finds its own place in the file in bytes 12 to 15 of its ELF
// identification, which the kernel ignores.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { LAYOUT_HEADER_SIZE = 0x400, LAYOUT_ALIGN = 512 };

// The PE headers' place without the Linux part: right behind the MZ fields.
const uint32_t LAYOUT_PE_AT = 0x40;
// The header's bytes that hold the DOS image's own fields: the memory it
// asks for, its stack and its entry point.
const size_t LAYOUT_DOS_FIELDS[][2] = {{10, 18}, {20, 24}};
// e_cp 35 and e_cblp 2621 as DOS loaders read them: whole pages (DOSBox),
// or 34 pages and e_cblp bytes, or 34 pages and e_cblp modulo 512 (61);
// the least of these, less the header, is the most the DOS image's load
// module may be. What they load past it lands where the image's start-up
// clears its bss and sets its stack.
const uint32_t LAYOUT_DOS_PAGES = 35, LAYOUT_DOS_LAST = 0x0A3D;
const uint32_t LAYOUT_DOS_MODULE_MAX = (LAYOUT_DOS_PAGES - 1) * 512 + LAYOUT_DOS_LAST % 512 - LAYOUT_HEADER_SIZE;
// Where the Linux image keeps its place in the file: the last four bytes
// of its ELF identification (platform/posix.cpp reads them).
const size_t LAYOUT_ELF_PLACE = 12;
// Where the prologue starts, behind the comment over e_lfanew.
const uint32_t LAYOUT_PROLOGUE_AT = 65;

// `n` rounded up to the next LAYOUT_ALIGN boundary.
inline uint64_t layout_round(uint64_t n) {
    return (n + LAYOUT_ALIGN - 1) / LAYOUT_ALIGN * LAYOUT_ALIGN;
}

// PE headers as the layout reads them: where they start (e_lfanew), their
// length (the signature, the file header, the optional header and the
// section table), where the table starts, and the stretch of the file that
// the raw data of the sections that have any spans, with the table's field
// that gives the first of them its place.
struct LayoutPe {
    uint32_t at, length, table, sections;
    uint64_t first, end;  // both 0 when no section has raw data
    uint32_t first_field;
};

// The PE headers of the file whose first `n` bytes are at `file`, all of
// them within those bytes, with at least one section; false when they are
// not there.
bool layout_read_pe(const unsigned char* file, uint32_t n, LayoutPe* pe);
// Where PE headers of `length` bytes go: right behind the MZ fields, or,
// with the Linux part, behind the shell prologue, as far back as they fit,
// at a multiple of 8.
uint32_t layout_pe_at(bool with_linux, uint32_t length);
// The first of the DOS fields of an MZ header (at least 28 bytes) that is
// a line end, which would end the shell's comment over them; 0 when none
// is.
size_t layout_dos_line_end(const unsigned char* mz);
// Writes the header's bytes in front of the PE headers into `header`
// (LAYOUT_HEADER_SIZE bytes, zero where nothing is written): the MZ fields,
// those of the DOS image's own header `dos` copied, its load module of
// `module` bytes behind the header, no relocations, e_lfanew `pe_at`; with
// the Linux part (`linux_at`, `linux_size`: where the shell copies it
// from), the shell's text around them and the prologue. The PE headers are
// the caller's to copy. Returns where the prologue ends (it must end in
// front of `pe_at`; what does not fit in `header` is left out), or 0
// without the Linux part.
uint32_t layout_write_head(unsigned char* header, const unsigned char* dos, uint64_t module, uint32_t pe_at,
                           bool with_linux, uint64_t linux_at, uint64_t linux_size);
