// Where the archive of a program file starts, found the way the extractor
// finds it: by the offset in the image's configuration block. The builder
// and every tool that looks into a program file without running it use
// this module; the extractor images leave it out, since each image knows
// its own block.
//
// A bare archive starts with its first header at byte 0. A program file of
// any target (DOS MZ, Windows PE, Linux ELF) says in its headers where its
// image ends; within the image, the block lies right behind a signature
// that occurs nowhere else in it (`ConfigRecord`, driver/startup.h). The
// block's offset is taken only when it is where the headers say the image
// ends: a block that points elsewhere (at a second archive hidden behind
// the first, say), a signature missing or found twice, are problems to
// report, never guesses. The file is read through a callback, a few
// headers and one pass over the image, with no allocation.
//
// A program file for several systems (driver/layout.h) is known by its MZ
// header of LAYOUT_HEADER_SIZE bytes in front of PE headers. It is read
// by the same rule, image by image: its header must be, byte for byte, the
// one the builder writes for the parts the file holds, each part where the
// layout puts it, its padding zero, each image with its one block, every
// block the same, pointing where the last image ends. Anything else is a
// problem that names the image or the byte where it lies.
//
// The same tools then walk the archive with the reader core
// (driver/archive.h), as the extractor does, and hold the image in front
// of it against the images they know (driver/genuine.h).
#pragma once

#include <stdint.h>

#include "driver/archive.h"
#include "driver/startup.h"

enum { LOCATE_NAME_SIZE = CONFIG_NAME_SIZE, LOCATE_BLOCK_SIZE = CONFIG_BLOCK_SIZE, LOCATE_SIGNATURE_SIZE = CONFIG_SIGNATURE_SIZE };

// Reads up to n bytes at file position `at` into buf; returns how many were
// read (fewer only at the end of the file), or -1 when the read failed.
typedef long (*LocateRead)(void* context, uint64_t at, unsigned char* buf, uint32_t n);

enum LocateKind {
    LOCATE_ARCHIVE,
    LOCATE_DOS,
    LOCATE_WINDOWS,
    LOCATE_LINUX,
    LOCATE_UNKNOWN,
    LOCATE_DOS_WINDOWS,  // a program file for DOS and Windows (driver/layout.h)
    LOCATE_ALL,          // a program file for DOS, Windows and Linux
};

enum LocateProblem {
    LOCATE_FOUND = 0,
    LOCATE_READ_FAILED,   // the file could not be read
    LOCATE_NOT_PROGRAM,   // neither an archive nor a program file of any target
    LOCATE_BAD_HEADERS,   // headers that declare no image, or one past the file's end
    LOCATE_NO_BLOCK,      // no configuration block in the image
    LOCATE_BLOCKS,        // the block's signature occurs more than once in the image
    LOCATE_UNCONFIGURED,  // an extractor image whose block was never set
    LOCATE_DISAGREES,     // the block's offset is not where the image ends
    // A program file for several systems only:
    LOCATE_LAYOUT,         // a byte that is not what the layout puts there
    LOCATE_BLOCKS_DIFFER,  // two images' blocks that are not the same
};

enum { LOCATE_PARTS = 3 };

// An image of a program file for several systems: its part of the file
// (the padding up to the next part included), where its own bytes end, and
// its block (0 until it is found).
struct LocatePart {
    LocateKind kind;  // LOCATE_DOS, LOCATE_WINDOWS, LOCATE_LINUX
    uint64_t at, size;
    uint64_t image_end;
    uint64_t block_at;
};

struct LocateInfo {
    LocateKind kind;
    uint32_t archive_offset;           // where the archive starts (the block's offset)
    char self_name[LOCATE_NAME_SIZE];  // the block's name, NUL-terminated; empty for a bare archive
    uint64_t image_end;                // where the headers say the image ends (0 for a bare archive)
    uint64_t block_at;                 // file position of the block, 0 when none was found
    uint32_t block_offset;             // the offset the block holds, also when it disagrees
    // A program file for several systems: its images (DOS, Windows, then
    // Linux) as far as they were found, its PE headers, and where a
    // problem lies: the image (LOCATE_UNKNOWN for the header), for
    // LOCATE_BLOCKS_DIFFER the one whose block is not the DOS image's, with
    // the offset it holds; for LOCATE_LAYOUT the byte of the file.
    uint32_t parts;
    LocatePart part[LOCATE_PARTS];
    uint32_t pe_at, pe_length;
    LocateKind fault;
    uint32_t other_offset;
    uint64_t fault_at;
};

// The configuration block of a fresh image (driver/startup.h).
extern const unsigned char locate_unconfigured[LOCATE_BLOCK_SIZE];
// Whether the n bytes at `p` are the signature in front of every block.
bool locate_is_signature(const unsigned char* p);

// Fills `info` as far as the file allows and returns LOCATE_FOUND with the
// archive's offset, or the problem. `size` is the file's length.
int locate_archive(LocateRead read, void* context, uint64_t size, LocateInfo* info);
// The problem in a few words ("its configuration block points elsewhere
// than where its image ends"), to follow the kind of file.
const char* locate_problem_text(int problem);
// The same of one image of a program file for several systems, to follow
// "its Linux image": "holds no configuration block", ...
const char* locate_part_problem_text(int problem);
// "archive", "DOS program file", "Windows program file", "Linux program
// file", "program file for DOS and Windows", "program file for DOS,
// Windows and Linux", "file".
const char* locate_kind_text(LocateKind kind);
// The system an image is for: "DOS", "Windows", "Linux".
const char* locate_system_text(LocateKind kind);
// Whether the kind is that of a program file for several systems.
inline bool locate_is_several(int kind) {
    return kind == LOCATE_DOS_WINDOWS || kind == LOCATE_ALL;
}
