// Whether the image in front of an archive is one of the genuine extractor
// images: the tools that look into a program file without running it can
// tell what its archive holds, but what the program does with it only for
// an image they know. An image is known by its SHA-256 digest, taken over
// its bytes with its configuration block read as a fresh image holds it
// (driver/startup.h), so that the digest of every program
// file made from an image is that image's own. mksfx takes the digests of
// the images it would build with (`--target`'s), the page has them built
// in. An image is a stretch of the file with a block of its own, so that a
// file holding several images can have each checked.
//
// A program file for several systems (driver/layout.h) holds each image
// otherwise than the image's own file: the DOS image's load module behind
// the layout's MZ header, the Windows image's sections moved, the Linux
// image with its place in its identification. Each is known by the digest
// of its part in a form that the image's own file gives too: the DOS
// image's by the first 28 bytes of the layout's MZ header (its fields, and
// without the Linux part its length) and its part, padding included; the
// Windows image's by its PE headers, every PointerToRawData counted from
// the first section's, and its sections; the Linux image's by its bytes
// with its place read as zero, which is the digest of its own file. The
// images known are taken in every form (`genuine_image_digests`).
#pragma once

#include <stdint.h>

#include "driver/locate.h"

enum { GENUINE_DIGEST_SIZE = 32, GENUINE_FORMS = 3 };

struct GenuineImage {
    int kind;  // LocateKind
    unsigned char digest[GENUINE_DIGEST_SIZE];
};

// The digest of the bytes from `start` to `end` of the file read through
// `read`, the LOCATE_BLOCK_SIZE bytes at `block_at` read as a fresh image
// holds them. False when the file could not be read.
bool genuine_digest(LocateRead read, void* context, uint64_t start, uint64_t end, uint64_t block_at,
                    unsigned char* digest);
// The SHA-256 digest of n bytes, for the tests and for images in memory.
void genuine_sha256(const unsigned char* data, uint64_t n, unsigned char* digest);
// Whether the digest is one of the `count` images known.
bool genuine_known(const unsigned char* digest, const GenuineImage* known, int count);
// The digests of an image's own file (a fresh image of `size` bytes) in
// every form a program file holds it: alone, and as the part of a program
// file for several systems (for DOS with the Linux part and without it).
// Returns how many it wrote into `out` (room for GENUINE_FORMS), 0 when
// the file is no image of a target or could not be read.
int genuine_image_digests(LocateRead read, void* context, uint64_t size, GenuineImage* out);
// The digest of image `i` of the program file for several systems that
// `info` describes (as locate_archive found it). False when the file could
// not be read.
bool genuine_part_digest(LocateRead read, void* context, const LocateInfo* info, uint32_t i, unsigned char* digest);
