// Cuts the section header table and what only it names (.shstrtab,
// .comment) off a stripped 64-bit little-endian ELF program: the loader
// reads the program headers alone, and a stub copied into every program
// file need not carry 2 KB that nothing reads. Leaves any other file, or
// one whose sections lie among its segments, as it is.
//
//   elf_trim FILE
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

static uint64_t trim_get(const std::vector<unsigned char>& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | b[at + i];
    return v;
}

static void trim_put(std::vector<unsigned char>* b, size_t at, int n, uint64_t v) {
    for (int i = 0; i < n; i++, v >>= 8) (*b)[at + i] = static_cast<unsigned char>(v);
}

// Where the file's loaded parts end, or 0 when it is not a file to trim.
static uint64_t trim_end(const std::vector<unsigned char>& b) {
    if (b.size() < 64 || memcmp(b.data(), "\x7F" "ELF\x02\x01", 6) != 0) return 0;
    uint64_t phoff = trim_get(b, 0x20, 8), shoff = trim_get(b, 0x28, 8);
    uint64_t phentsize = trim_get(b, 0x36, 2), phnum = trim_get(b, 0x38, 2);
    if (phentsize < 56 || phoff > b.size() || phnum * phentsize > b.size() - phoff) return 0;
    uint64_t end = phoff + phnum * phentsize;
    for (uint64_t i = 0; i < phnum; i++) {
        size_t ph = phoff + i * phentsize;
        uint64_t offset = trim_get(b, ph + 8, 8), filesz = trim_get(b, ph + 32, 8);
        if (offset > b.size() || filesz > b.size() - offset) return 0;
        if (offset + filesz > end) end = offset + filesz;
    }
    return shoff >= end ? end : 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: elf_trim FILE\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> b;
    unsigned char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    fclose(f);
    uint64_t end = trim_end(b);
    if (end == 0) return 0;
    b.resize(end);
    trim_put(&b, 0x28, 8, 0);  // e_shoff
    trim_put(&b, 0x3A, 2, 0);  // e_shentsize
    trim_put(&b, 0x3C, 2, 0);  // e_shnum
    trim_put(&b, 0x3E, 2, 0);  // e_shstrndx
    f = fopen(argv[1], "wb");
    if (!f || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
