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
#pragma once

#include <stdint.h>

#include "driver/locate.h"

enum { GENUINE_DIGEST_SIZE = 32 };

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
