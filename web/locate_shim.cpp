// TEMPORARY: see locate_shim.h.
#include "web/locate_shim.h"

#include <string.h>

// Finds where an archive starts within a file by trying offset 0, then the end of a DOS or Windows
// program image, or an offset stored inside an ELF file. Each candidate counts only if the marker
// byte 0x1A is there. File access goes through the caller's read callback.
static uint32_t shim_le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static int shim_is_archive(LocateRead read, void* c, uint64_t size, uint64_t at) {
    unsigned char b = 0;
    return at + 2 <= size && read(c, at, &b, 1) == 1 && b == 0x1A;
}

int locate_archive(LocateRead read, void* c, uint64_t size, LocateInfo* info) {
    unsigned char head[64];
    // Zeroed first, so a short read leaves zeros that match no signature.
    memset(head, 0, sizeof head);
    memset(info, 0, sizeof *info);
    read(c, 0, head, sizeof head);
    info->kind = LOCATE_UNKNOWN;
    if (shim_is_archive(read, c, size, 0)) {
        info->kind = LOCATE_ARCHIVE;
        return 0;
    }
    uint64_t at = 0;
    if (head[0] == 'M' && head[1] == 'Z') {
        uint32_t pe = shim_le32(head + 0x3C);
        unsigned char sig[24];
        memset(sig, 0, sizeof sig);
        read(c, pe, sig, sizeof sig);
        if (pe >= 64 && memcmp(sig, "PE\0\0", 4) == 0) {
            info->kind = LOCATE_WINDOWS;
            unsigned sections = sig[6] | (sig[7] << 8);
            // The section table follows the 24 bytes of signature and file header, plus the
            // optional header, whose size varies.
            uint64_t table = pe + 24 + (sig[20] | (sig[21] << 8));
            for (unsigned i = 0; i < sections; i++) {
                unsigned char s[40];
                memset(s, 0, sizeof s);
                read(c, table + 40ull * i, s, sizeof s);
                uint64_t end = static_cast<uint64_t>(shim_le32(s + 20)) + shim_le32(s + 16);
                // The image ends at the furthest raw data, whatever the section order; sections
                // with none are skipped.
                if (shim_le32(s + 16) != 0 && end > at) at = end;
            }
        } else {
            info->kind = LOCATE_DOS;
            unsigned last = head[2] | (head[3] << 8), pages = head[4] | (head[5] << 8);
            // A nonzero `last` counts the bytes used in the final page: 3 pages with last 80 give
            // 1536 - 432 = 1104.
            at = pages * 512ull - (last != 0 ? 512 - last : 0);
        }
    } else if (memcmp(head, "\x7F" "ELF", 4) == 0) {
        // The block: an offset that points behind it at an archive, and a
        // NUL-terminated name, once in the first megabyte.
        info->kind = LOCATE_LINUX;
        static unsigned char buf[1 << 20];
        uint32_t n = read(c, 0, buf, sizeof buf);
        int found = 0;
        for (uint32_t i = 0; i + 17 <= n; i++) {
            uint32_t to = shim_le32(buf + i);
            if (to < i + 17 || buf[i + 4] < 0x21 || !memchr(buf + i + 4, 0, 13)) continue;
            if (!shim_is_archive(read, c, size, to)) continue;
            at = to;
            found++;
        }
        // Several matches are ambiguous, so they fail just as none does.
        if (found != 1) return 1;
    }
    if (at == 0 || !shim_is_archive(read, c, size, at)) return 1;
    info->archive_offset = static_cast<uint32_t>(at);
    return 0;
}
