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

enum LocateKind { LOCATE_ARCHIVE, LOCATE_DOS, LOCATE_WINDOWS, LOCATE_LINUX, LOCATE_UNKNOWN };

enum LocateProblem {
    LOCATE_FOUND = 0,
    LOCATE_READ_FAILED,   // the file could not be read
    LOCATE_NOT_PROGRAM,   // neither an archive nor a program file of any target
    LOCATE_BAD_HEADERS,   // headers that declare no image, or one past the file's end
    LOCATE_NO_BLOCK,      // no configuration block in the image
    LOCATE_BLOCKS,        // the block's signature occurs more than once in the image
    LOCATE_UNCONFIGURED,  // an extractor image whose block was never set
    LOCATE_DISAGREES,     // the block's offset is not where the image ends
};

struct LocateInfo {
    LocateKind kind;
    uint32_t archive_offset;           // where the archive starts (the block's offset)
    char self_name[LOCATE_NAME_SIZE];  // the block's name, NUL-terminated; empty for a bare archive
    uint64_t image_end;                // where the headers say the image ends (0 for a bare archive)
    uint64_t block_at;                 // file position of the block, 0 when none was found
    uint32_t block_offset;             // the offset the block holds, also when it disagrees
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
// "archive", "DOS program file", "Windows program file", "Linux program
// file", "file".
const char* locate_kind_text(LocateKind kind);

