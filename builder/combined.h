// A program file for several systems at once (mksfx --target all, or
// dos,windows): one archive behind the DOS, the Windows and the Linux
// extractor images, laid out as driver/layout.h describes, each image's
// configuration block pointing at the archive.
//
// Every image is checked against what the layout takes for granted before
// anything is written; the locator reads the layout of a finished file
// back (driver/locate.h, which `combined_locate` asks).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "driver/locate.h"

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

// Whether the file is a combined program file whose archive the locator
// finds (driver/locate.h: its header the one combined_head writes for its
// parts, each holding one configuration block, all of them pointing at the
// end of the last part); fills `layout` when it is.
bool combined_locate(LocateRead read, void* context, uint64_t size, CombinedLayout* layout);
