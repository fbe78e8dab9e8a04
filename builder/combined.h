// A program file for several systems at once (mksfx --target all, or
// dos,windows): one archive behind the DOS, the Windows and the Linux
// extractor images, each image's configuration block pointing at it.
//
// The file's first COMBINED_HEADER_SIZE bytes are header: an MZ header
// with the DOS image's fields, whose load module starts right behind it,
// and the Windows image's PE headers at `pe_at`, which the Windows loader
// finds there while DOS reads only the MZ fields. Then come the parts,
// each at a COMBINED_ALIGN boundary: the DOS image's load module, the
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
//
// Every image is checked against what the layout takes for granted before
// anything is written; the same rules read the layout of a finished file
// back (`combined_locate`).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "driver/locate.h"

enum { COMBINED_HEADER_SIZE = 0x400, COMBINED_ALIGN = 512 };

// The images a combined program file holds.
enum CombinedTargets { COMBINED_DOS_WINDOWS, COMBINED_ALL };

// One image's part of the file: its bytes (the DOS load module, the Windows
// sections, the Linux image), with the padding up to the next part, and
// where its configuration block lies.
struct CombinedPart {
    LocateKind kind;
    uint64_t at, size;
    uint64_t block_at;
};

struct CombinedLayout {
    CombinedTargets targets;
    uint32_t pe_at;                   // the PE headers (e_lfanew)
    std::vector<CombinedPart> parts;  // DOS, Windows, and Linux with COMBINED_ALL
    uint64_t archive_at;              // every block's offset: where the parts end
};

// The images of a combined program file, read and checked, and where
// their parts go.
struct CombinedImages {
    CombinedLayout layout;
    std::vector<unsigned char> dos, windows, linux_image;
    uint64_t blocks[3];               // each image's block, in its own file
    std::vector<std::string> paths;   // the image files read
    std::vector<dev_t> devs;
    std::vector<ino_t> inos;
};

// The targets a --target value names: "all" (dos, windows and linux, in
// any order) or dos and windows; false for any other set.
bool combined_targets(const std::string& value, CombinedTargets* targets);

// The targets' names, as --target names them, in the order of the parts:
// dos, windows, and linux with COMBINED_ALL.
std::vector<std::string> combined_target_names(CombinedTargets targets);
// Reads the image files, one per target in that order, checks each against
// the layout and lays the parts out; empty, or what keeps an image out,
// naming it.
std::string combined_open_images(CombinedTargets targets, const std::vector<std::string>& paths,
                                 CombinedImages* images);

// Everything in front of the archive: the header, the prologue and the
// parts, each image's block holding the archive's offset and `self_name`
// (at most 12 bytes of it, as stub_write writes it).
std::vector<unsigned char> combined_head(const CombinedImages& images, const std::string& self_name);

// Whether the file is a combined program file, its parts where this
// layout puts them, each holding one configuration block that points at
// the end of the last part; fills `layout` when it is.
bool combined_locate(LocateRead read, void* context, uint64_t size, CombinedLayout* layout);
