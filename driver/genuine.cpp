// SHA-256 (FIPS 180-4) over the image read in blocks, with the
// configuration block's bytes (and the Linux image's place) replaced as
// they are hashed; the forms of a program file for several systems from
// the layout's own pieces (driver/layout.h).
#include "driver/genuine.h"

#include <string.h>

#include "driver/layout.h"

// The running state of one hash: `genuine_begin` sets it up, `genuine_add` may be called with
// pieces of whatever size, and `genuine_end` pads and finishes it. Between calls `used` stays
// below 64, since a full block is hashed at once.
struct GenuineHash {
    uint32_t state[8];
    unsigned char block[64];
    uint32_t used;
    // Counted in bytes; the padding needs the message's length in bits.
    uint64_t total;
};

static const uint32_t genuine_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must lie between 1 and 31, as a shift by 32 would be undefined.
static uint32_t genuine_rotate(uint32_t x, int n) {
    return x >> n | x << (32 - n);
}

static void genuine_round(GenuineHash* h, const unsigned char* p) {
    uint32_t w[64];
    // The words are big-endian here, so `arc_le32` cannot build them. The cast keeps a top byte of
    // 0x80 or more out of an int's sign bit.
    for (int i = 0; i < 16; i++)
        w[i] = static_cast<uint32_t>(p[4 * i]) << 24 | p[4 * i + 1] << 16 | p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = genuine_rotate(w[i - 15], 7) ^ genuine_rotate(w[i - 15], 18) ^ w[i - 15] >> 3;
        uint32_t s1 = genuine_rotate(w[i - 2], 17) ^ genuine_rotate(w[i - 2], 19) ^ w[i - 2] >> 10;
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t v[8];
    memcpy(v, h->state, sizeof v);
    for (int i = 0; i < 64; i++) {
        uint32_t s1 = genuine_rotate(v[4], 6) ^ genuine_rotate(v[4], 11) ^ genuine_rotate(v[4], 25);
        uint32_t t1 = v[7] + s1 + ((v[4] & v[5]) ^ (~v[4] & v[6])) + genuine_k[i] + w[i];
        uint32_t s0 = genuine_rotate(v[0], 2) ^ genuine_rotate(v[0], 13) ^ genuine_rotate(v[0], 22);
        uint32_t t2 = s0 + ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
        // Both sums must be ready before this shift, which drops the old v[7]. Afterwards v[4]
        // holds the old v[3], which takes `t1`, and v[0] is free for the new value. The ranges
        // overlap, hence memmove.
        memmove(v + 1, v, 7 * sizeof v[0]);
        v[4] += t1;
        v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; i++) h->state[i] += v[i];
}

static void genuine_begin(GenuineHash* h) {
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(h->state, initial, sizeof initial);
    h->used = 0;
    h->total = 0;
}

// Tops up the partial block first, so the digest does not depend on how the data was split between
// calls.
static void genuine_add(GenuineHash* h, const unsigned char* p, uint64_t n) {
    h->total += n;
    while (n > 0) {
        uint32_t take = 64 - h->used;
        if (take > n) take = static_cast<uint32_t>(n);
        memcpy(h->block + h->used, p, take);
        h->used += take;
        p += take;
        n -= take;
        if (h->used == 64) {
            genuine_round(h, h->block);
            h->used = 0;
        }
    }
}

static void genuine_end(GenuineHash* h, unsigned char* digest) {
    // Taken before the padding goes through `genuine_add`, which would count it into `total`.
    uint64_t bits = h->total * 8;
    unsigned char pad[72] = {0x80};
    // Brings the block to 56 bytes, leaving 8 for the length. With 55 bytes used n is 1, just the
    // 0x80 byte; with 56 used the length no longer fits and n is 64, so that n + 8 fills all 72
    // bytes of `pad`.
    uint32_t n = (h->used < 56 ? 56 : 120) - h->used;
    for (int i = 0; i < 8; i++) pad[n + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    genuine_add(h, pad, n + 8);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++) digest[4 * i + j] = static_cast<unsigned char>(h->state[i] >> (24 - 8 * j));
}

void genuine_sha256(const unsigned char* data, uint64_t n, unsigned char* digest) {
    GenuineHash h;
    genuine_begin(&h);
    genuine_add(&h, data, n);
    genuine_end(&h, digest);
}

// Bytes of the file hashed otherwise than it holds them: the `n` bytes at
// `at` as those at `bytes`.
struct GenuinePatch {
    uint64_t at;
    // Borrowed, not copied: the bytes must last until the hashing is done.
    const unsigned char* bytes;
    uint32_t n;
};

// The bytes from `start` to `end` of the file, the patches applied to
// those that fall into each piece read.
static bool genuine_add_file(GenuineHash* h, LocateRead read, void* context, uint64_t start, uint64_t end,
                             const GenuinePatch* patches, int count) {
    unsigned char buf[4096];
    for (uint64_t at = start; at < end;) {
        // A range of 5000 bytes is read as 4096 and then 904; an empty range reads nothing and
        // succeeds.
        uint32_t want = end - at < sizeof buf ? static_cast<uint32_t>(end - at) : sizeof buf;
        // A short read leaves the hash partly fed, so the callers give up without calling
        // `genuine_end` and the digest stays unwritten.
        if (read(context, at, buf, want) != static_cast<long>(want)) return false;
        for (int p = 0; p < count; p++)
            for (uint32_t i = 0; i < patches[p].n; i++) {
                // Tested byte by byte because a patch may straddle two pieces. With `start` 0, ten
                // bytes at 4090 put six at the end of the first piece and four at the front of the
                // second. A patch with `n` 0 never touches its pointer.
                uint64_t b = patches[p].at + i;
                if (b >= at && b < at + want) buf[b - at] = patches[p].bytes[i];
            }
        genuine_add(h, buf, want);
        at += want;
    }
    return true;
}

// The block as a fresh image has it.
static GenuinePatch genuine_fresh_block(uint64_t block_at) {
    return {block_at, locate_unconfigured, LOCATE_BLOCK_SIZE};
}

bool genuine_digest(LocateRead read, void* context, uint64_t start, uint64_t end, uint64_t block_at,
                    unsigned char* digest) {
    GenuineHash h;
    genuine_begin(&h);
    GenuinePatch block = genuine_fresh_block(block_at);
    if (!genuine_add_file(&h, read, context, start, end, &block, 1)) return false;
    genuine_end(&h, digest);
    return true;
}

// The PE headers of the `n` bytes at `file`, every section's
// PointerToRawData counted from the first section's (the Windows image's
// form); false when there are none, or no section has raw data.
static bool genuine_add_pe(GenuineHash* h, const unsigned char* file, uint32_t n, LayoutPe* pe) {
    if (!layout_read_pe(file, n, pe) || pe->first_field == 0) return false;
    unsigned char headers[LAYOUT_HEADER_SIZE];
    if (pe->length > sizeof headers) return false;
    memcpy(headers, file + pe->at, pe->length);
    for (uint32_t i = 0; i < pe->sections; i++) {
        // `table` is a file position while `headers` begins at `pe->at`, hence the difference; a
        // section header takes 40 bytes.
        unsigned char* s = headers + (pe->table - pe->at) + 40 * i;
        // A section without raw data keeps its pointer as stored.
        if (arc_le32(s + 16) == 0) continue;
        // With the first section's data at 0x400, a pointer of 0x600 is hashed as 0x200. The
        // digest is thus the same wherever the sections' data was moved as a whole.
        uint32_t moved = arc_le32(s + 20) - static_cast<uint32_t>(pe->first);
        for (int k = 0; k < 4; k++) s[20 + k] = static_cast<unsigned char>(moved >> (8 * k));
    }
    genuine_add(h, headers, pe->length);
    return true;
}

// The first `n` bytes of the file (at most LAYOUT_HEADER_SIZE), all of
// them there.
static bool genuine_head(LocateRead read, void* context, uint64_t size, unsigned char* head, uint32_t n) {
    return size >= n && read(context, 0, head, n) == static_cast<long>(n);
}

// The DOS image's form: the layout's first MZ bytes for its fields and its
// module, then the module, padded with zeros to the boundary.
static bool genuine_dos_form(LocateRead read, void* context, uint64_t size, uint64_t block_at, bool with_linux,
                             unsigned char* digest) {
    unsigned char mz[0x40], head[LAYOUT_HEADER_SIZE];
    if (!genuine_head(read, context, size, mz, sizeof mz)) return false;
    // The MZ header gives its own size in 16-byte paragraphs: 0x20 stands for 512 bytes.
    uint64_t header = (mz[8] | mz[9] << 8) * 16ull;
    // The upper bound also keeps `size - header` from wrapping.
    if (header < 28 || header > size) return false;
    uint64_t module = size - header;
    memset(head, 0, sizeof head);
    layout_write_head(head, mz, module, LAYOUT_PE_AT, with_linux, 0, 0);
    GenuineHash h;
    genuine_begin(&h);
    // The same 28 bytes, followed by the module, are what `genuine_part_digest` hashes for a DOS
    // part, so the two digests can be compared.
    genuine_add(&h, head, 28);
    GenuinePatch block = genuine_fresh_block(block_at);
    if (!genuine_add_file(&h, read, context, header, size, &block, 1)) return false;
    static const unsigned char zeros[LAYOUT_ALIGN] = {0};
    genuine_add(&h, zeros, layout_round(module) - module);
    genuine_end(&h, digest);
    return true;
}

// The Windows image's form: its PE headers as genuine_add_pe reads them,
// then its sections' raw data.
static bool genuine_windows_form(LocateRead read, void* context, uint64_t size, uint64_t block_at,
                                 unsigned char* digest) {
    unsigned char head[LAYOUT_HEADER_SIZE];
    uint32_t n = size < sizeof head ? static_cast<uint32_t>(size) : sizeof head;
    LayoutPe pe;
    GenuineHash h;
    genuine_begin(&h);
    // The order matters: `genuine_add_pe` needs the bytes just read, and fills `pe` before its
    // `end` is looked at.
    if (!genuine_head(read, context, size, head, n) || !genuine_add_pe(&h, head, n, &pe) || pe.end > size)
        return false;
    GenuinePatch block = genuine_fresh_block(block_at);
    if (!genuine_add_file(&h, read, context, pe.first, pe.end, &block, 1)) return false;
    genuine_end(&h, digest);
    return true;
}

// `out` needs room for three entries, which a DOS image can fill: the file as it is, and its form
// with and without the Linux part. `o` moves on only after a success, so a form that fails leaves
// no gap. The result is the number filled, 0 when the file is not a known image.
int genuine_image_digests(LocateRead read, void* context, uint64_t size, GenuineImage* out) {
    LocateInfo info;
    if (locate_archive(read, context, size, &info) == LOCATE_READ_FAILED) return 0;
    if (info.kind != LOCATE_DOS && info.kind != LOCATE_WINDOWS && info.kind != LOCATE_LINUX) return 0;
    GenuineImage* o = out;
    if (genuine_digest(read, context, 0, size, info.block_at, o->digest)) (o++)->kind = info.kind;
    const bool with_linux[] = {true, false};
    for (bool linux_part : with_linux)
        if (info.kind == LOCATE_DOS && genuine_dos_form(read, context, size, info.block_at, linux_part, o->digest))
            (o++)->kind = info.kind;
    if (info.kind == LOCATE_WINDOWS && genuine_windows_form(read, context, size, info.block_at, o->digest))
        (o++)->kind = info.kind;
    return static_cast<int>(o - out);
}

// `i` is not checked here and must name a part that `info` holds.
bool genuine_part_digest(LocateRead read, void* context, const LocateInfo* info, uint32_t i, unsigned char* digest) {
    const LocatePart& p = info->part[i];
    // The second patch is empty and does nothing unless the Linux branch fills it.
    GenuinePatch patches[2] = {genuine_fresh_block(p.block_at), {0, nullptr, 0}};
    unsigned char head[LAYOUT_HEADER_SIZE];
    GenuineHash h;
    genuine_begin(&h);
    uint64_t end = p.image_end;
    if (p.kind == LOCATE_DOS) {
        if (read(context, 0, head, 28) != 28) return false;
        genuine_add(&h, head, 28);
        // Runs over the part's full size instead of `image_end`, as `genuine_dos_form` hashes the
        // module with its padding.
        end = p.at + p.size;
    } else if (p.kind == LOCATE_WINDOWS) {
        LayoutPe pe;
        if (read(context, 0, head, sizeof head) != static_cast<long>(sizeof head) ||
            !genuine_add_pe(&h, head, sizeof head, &pe))
            return false;
    } else {
        static const unsigned char zeros[4] = {0};
        // These four bytes count as zeros whatever the file holds there, so their value does not
        // change the digest.
        patches[1] = {p.at + LAYOUT_ELF_PLACE, zeros, 4};
    }
    if (!genuine_add_file(&h, read, context, p.at, end, patches, 2)) return false;
    genuine_end(&h, digest);
    return true;
}

// With a `count` of 0 nothing is known and the answer is false.
bool genuine_known(const unsigned char* digest, const GenuineImage* known, int count) {
    for (int i = 0; i < count; i++)
        if (memcmp(digest, known[i].digest, GENUINE_DIGEST_SIZE) == 0) return true;
    return false;
}
