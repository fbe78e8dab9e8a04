// Seed corpora for the fuzz targets, made from what the builder writes.
//
// usage: make_seeds MKSFX STUB OUTDIR
//
// A few sample files (empty, one byte, text, runs, noise, and one large
// enough to fill a code table) are packed by mksfx with every packing type
// it accepts. OUTDIR/walk gets the program files with the extractor image
// cut off, OUTDIR/decode and OUTDIR/compare each entry's data in the form of
// those targets, and OUTDIR/roundtrip the sample files in the round-trip
// target's form.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Generates fixed sample data, has the packer turn it into program files, and cuts those into fuzz
// inputs. The samples are written to a temporary directory first, because the packer runs there as
// a child process and reads them by name. Each resulting program file is read back, loses as many
// leading bytes as the stub is long, and the rest is walked header by header to give one seed per
// entry. Round-trip seeds bypass the packer and carry the raw samples.
typedef std::vector<unsigned char> Bytes;

// The position in this list, not the type itself, is what a seed's first byte holds, so the order
// must match roundtrip_types in the round-trip target.
static const int seed_types[] = {1, 2, 8, 9, 10};

static void seed_write(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!f) {
        fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
        exit(1);
    }
}

static Bytes seed_read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

static Bytes seed_text(size_t n, unsigned seed) {
    static const char* words[] = {"the ", "archive ", "entry ", "holds ", "a ", "file ", "of ",
                                  "bytes ", "and ", "its ", "name ", "date ", "time\n", "CRC, ",
                                  "packed ", "in ", "codes ", "LZW "};
    Bytes out;
    unsigned x = seed;
    while (out.size() < n) {
        // The word is picked from bit 16 upwards, since the low bits of such a generator repeat
        // after short periods. The last word is cut off so that exactly n bytes come out.
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % (sizeof words / sizeof words[0])];
        while (*w && out.size() < n) out.push_back(static_cast<unsigned char>(*w++));
    }
    return out;
}

static Bytes seed_runs() {
    Bytes out;
    for (int i = 0; i < 40; i++) {
        // Run lengths go from 1 to 274, passing 255 from i = 37 on. Every third run is of 0x90 and
        // merges with the 0x90 pushed next: i = 3 gives 23 of them, then the byte 3.
        out.insert(out.end(), static_cast<size_t>(1 + i * 7), static_cast<unsigned char>(i % 3 == 0 ? 0x90 : 'A' + i));
        out.push_back(0x90);
        out.push_back(static_cast<unsigned char>(i));
    }
    out.insert(out.end(), 600, 0);
    return out;
}

static Bytes seed_noise(size_t n) {
    Bytes out;
    unsigned x = 7;
    for (size_t i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        out.push_back(static_cast<unsigned char>(x >> 24));
    }
    return out;
}

// Returns the packer's exit status, or 1 when a signal ended it. The child changes to dir before
// execv, so relative mksfx and stub paths are resolved from there, and PROG.EXE lands beside the
// samples.
static int seed_mksfx(const std::string& mksfx, const std::string& stub, int type,
                      const std::string& dir, const std::vector<std::string>& files) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::string t = std::to_string(type);
        std::vector<const char*> argv = {mksfx.c_str(), "-s", stub.c_str(), "-t", t.c_str(), "PROG.EXE"};
        for (const std::string& f : files) argv.push_back(f.c_str());
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stderr);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        // Reached only when execv fails; _exit keeps the child from running the parent's exit
        // handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

static int seed_type_index(int type) {
    for (int i = 0; i < 5; i++)
        if (seed_types[i] == type) return i;
    return 0;
}

// One decode seed per entry: type, buffer choice 0 (65000 bytes), the
// compressed and the original size, then the entry's data and whatever
// follows it.
static void seed_entries(const Bytes& archive, const std::string& dir, const std::string& tag) {
    size_t p = 0;
    int n = 0;
    // A zero type byte after 0x1A ends the archive, as does any other byte in place of 0x1A.
    while (p + 2 <= archive.size() && archive[p] == 0x1A && archive[p + 1] != 0) {
        int type = archive[p + 1];
        // Type 1 has no separate original size, so its header is four bytes shorter and the stored
        // size serves for both.
        size_t header = type == 1 ? 25 : 29;
        if (p + header > archive.size()) break;
        // Least significant byte first: C4 09 00 00 gives 2500. The top byte is widened to
        // unsigned before the shift, which could otherwise overflow int.
        uint32_t size = archive[p + 15] | (archive[p + 16] << 8) | (archive[p + 17] << 16) |
                        (static_cast<uint32_t>(archive[p + 18]) << 24);
        size_t start = p + header;
        // Up to 29 bytes behind the data, the length of the longer header, go along, fewer where
        // the archive ends sooner.
        size_t end = start + size + 29 < archive.size() ? start + size + 29 : archive.size();
        uint32_t original = type == 1 ? size : archive[p + 25] | (archive[p + 26] << 8) | (archive[p + 27] << 16) |
                                                   (static_cast<uint32_t>(archive[p + 28]) << 24);
        Bytes seed = {static_cast<unsigned char>(seed_type_index(type)), 0,
                      static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                      static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24),
                      static_cast<unsigned char>(original), static_cast<unsigned char>(original >> 8),
                      static_cast<unsigned char>(original >> 16), static_cast<unsigned char>(original >> 24)};
        seed.insert(seed.end(), archive.begin() + static_cast<long>(start), archive.begin() + static_cast<long>(end));
        seed_write(dir + "/" + tag + "-" + std::to_string(n++), seed);
        p = start + size;
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: make_seeds MKSFX STUB OUTDIR\n");
        return 2;
    }
    std::string mksfx = argv[1], stub = argv[2], out = argv[3];
    size_t image_size = seed_read(stub).size();
    // The empty string comes first so that OUTDIR exists before its subdirectories. Results are
    // ignored, which lets a rerun use directories already there.
    for (const char* sub : {"", "/walk", "/decode", "/roundtrip", "/compare"}) mkdir((out + sub).c_str(), 0755);
    char tmpl[] = "/tmp/sfxseeds.XXXXXX";
    std::string work = mkdtemp(tmpl);

    struct Sample { const char* name; Bytes data; } samples[] = {
        {"EMPTY.TXT", {}}, {"ONE.TXT", {'A'}}, {"TEXT.TXT", seed_text(2500, 1)},
        {"RUNS.BIN", seed_runs()}, {"NOISE.BIN", seed_noise(3000)}, {"BIG.TXT", seed_text(60000, 2)},
    };
    std::vector<std::string> small, big = {"BIG.TXT"};
    for (const Sample& s : samples) {
        seed_write(work + "/" + s.name, s.data);
        if (std::string(s.name) != "BIG.TXT") small.push_back(s.name);
        for (int i = 0; i < 5; i++) {
            // For the round-trip target, 3 means a width limit of 9 + 3 % 5 = 12 and, as 3 / 5 is
            // 0, the greedy parse; the 0 is the leftover literal.
            Bytes seed = {static_cast<unsigned char>(i), 3, 0};
            seed.insert(seed.end(), s.data.begin(), s.data.end());
            seed_write(out + "/roundtrip/" + std::to_string(seed_types[i]) + "-" + s.name, seed);
        }
    }
    for (int type : seed_types) {
        for (const std::vector<std::string>* files : {&small, &big}) {
            // A type the packer refuses is skipped here, before PROG.EXE from an earlier pass
            // could be read as its result.
            if (seed_mksfx(mksfx, stub, type, work, *files) != 0) continue;
            Bytes program = seed_read(work + "/PROG.EXE");
            Bytes archive(program.begin() + static_cast<long>(image_size), program.end());
            std::string tag = std::to_string(type) + (files == &small ? "-small" : "-big");
            seed_write(out + "/walk/" + tag, archive);
            seed_entries(archive, out + "/decode", tag);
            seed_entries(archive, out + "/compare", tag);
        }
    }
    std::string cleanup = "rm -rf '" + work + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
