// Extractor images. A fresh image holds its 17-byte configuration block
// with the unconfigured contents exactly once, right behind the signature
// that finds it again once configured, within the image its headers
// declare, which is the whole file; anything else is refused, so a patch
// never lands on the wrong bytes and every program file made from an image
// can be looked into.
#include "builder/stub.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "driver/archive.h"
#include "driver/locate.h"

static const unsigned char* const stub_default_block = locate_unconfigured;

// Where an installation keeps the images, from the folder of mksfx.
#ifndef MKSFX_IMAGE_DIR
#define MKSFX_IMAGE_DIR "../libexec/sfx"
#endif

const size_t STUB_CHUNK = 65536;

const char* stub_image_name(const std::string& target) {
    if (target == "dos") return "sfx-dos.exe";
    if (target == "linux") return "sfx";
    if (target == "windows") return "sfx-win.exe";
    return nullptr;
}

std::string stub_find_image(const std::string& name, std::string* looked) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = ".";
    if (n > 0) {
        self[n] = 0;
        dir = std::string(self, strrchr(self, '/') - self);
    }
    std::string candidates[2] = {dir + "/" + name, dir + "/" MKSFX_IMAGE_DIR "/" + name};
    looked->clear();
    for (const std::string& c : candidates) {
        if (access(c.c_str(), F_OK) == 0) return c;
        *looked += (looked->empty() ? "" : " nor at ") + c;
    }
    return "";
}

int stub_find_block(int fd, uint64_t size, uint64_t* position) {
    // Chunks that overlap by the block's size less one, so that a block
    // across two reads is seen once.
    std::vector<unsigned char> buf(STUB_CHUNK + STUB_BLOCK_SIZE);
    const unsigned char* b = stub_default_block;
    int found = 0;
    size_t kept = 0;
    for (uint64_t at = 0; at < size;) {
        long k = fileio_pread(fd, buf.data() + kept, STUB_CHUNK, at);
        if (k <= 0) break;
        size_t have = kept + static_cast<size_t>(k);
        uint64_t base = at - kept;
        for (auto p = buf.begin(); (p = std::search(p, buf.begin() + have, b, b + STUB_BLOCK_SIZE)) !=
                                   buf.begin() + have;
             ++p) {
            if (++found > 1) return 2;
            *position = base + static_cast<uint64_t>(p - buf.begin());
        }
        kept = have < STUB_BLOCK_SIZE - 1 ? have : STUB_BLOCK_SIZE - 1;
        memmove(buf.data(), buf.data() + have - kept, kept);
        at += static_cast<uint64_t>(k);
    }
    return found;
}

// What is wrong with an image that holds its unconfigured block once, at
// `block`; empty when nothing is.
static std::string stub_check_layout(int fd, uint64_t size, uint64_t block, LocateKind* kind) {
    LocateInfo info;
    int found = locate_archive(fileio_locate_read, &fd, size, &info);
    *kind = info.kind;
    if (found == LOCATE_UNCONFIGURED && info.block_at == block) {
        if (info.image_end == size) return "";
        return "its headers say the image ends at byte " + std::to_string(info.image_end) + " of its " +
               std::to_string(size) + ", so the archive of a program file made from it could not be found";
    }
    switch (found) {
    case LOCATE_READ_FAILED: return std::string("cannot be read: ") + strerror(errno);
    case LOCATE_NOT_PROGRAM: return "not an extractor image: no DOS, Windows or Linux program header";
    case LOCATE_BAD_HEADERS:
    case LOCATE_BLOCKS: return std::string("not an extractor image: ") + locate_problem_text(found);
    default: return "no signature right in front of its configuration block (an image of an earlier build?)";
    }
}

std::string stub_open(const std::string& path, StubImage* image) {
    struct stat st;
    std::string reason;
    image->path = path;
    image->kind = LOCATE_UNKNOWN;
    image->fd = fileio_open_plain(path, &st, &reason);
    if (image->fd < 0) return reason;
    image->size = static_cast<uint64_t>(st.st_size);
    int found = stub_find_block(image->fd, image->size, &image->block);
    std::string problem;
    if (found == 0)
        problem = "no configuration block in the extractor image (not an extractor, or one "
                  "already configured)";
    else if (found > 1)
        problem = "the extractor image holds more than one configuration block";
    else if (image->size > ARC_FILE_LIMIT)
        problem = "the extractor image is larger than a program file may be";
    else
        problem = stub_check_layout(image->fd, image->size, image->block, &image->kind);
    if (problem.empty()) return "";
    stub_close(image);
    return problem;
}

void stub_close(StubImage* image) {
    if (image->fd >= 0) close(image->fd);
    image->fd = -1;
}

bool stub_write(const StubImage* image, const std::string& self_name, OutputFile* o) {
    unsigned char block[STUB_BLOCK_SIZE];
    memcpy(block, stub_default_block, sizeof block);
    stub_configure(block, static_cast<uint32_t>(image->size), self_name);
    std::vector<unsigned char> buf(STUB_CHUNK);
    for (uint64_t at = 0; at < image->size;) {
        long k = fileio_pread(image->fd, buf.data(), buf.size(), at);
        if (k <= 0) {
            o->error = k < 0 ? errno : EIO;
            return false;
        }
        // The part of the block within this chunk.
        for (uint64_t i = 0; i < STUB_BLOCK_SIZE; i++) {
            uint64_t p = image->block + i;
            if (p >= at && p < at + static_cast<uint64_t>(k)) buf[p - at] = block[i];
        }
        output_write(o, buf.data(), static_cast<size_t>(k));
        at += static_cast<uint64_t>(k);
    }
    return output_ok(o);
}
