// mksfx: makes a self-extracting program file from the extractor image and
// an archive, either one given whole or one written here from files; and
// lists or tests the entries of a program file or an archive.
//
// The program file is assembled in memory, written to a temporary file
// beside the target and renamed into place, so an error never leaves a
// half-written program file behind.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "builder/arc_writer.h"
#include "builder/inspect.h"
#include "builder/stub.h"
#include "encode/pack.h"

static const char mksfx_usage[] =
    "usage: mksfx [options] PROGRAM.EXE FILE...\n"
    "       mksfx [options] --archive ARCHIVE PROGRAM.EXE\n"
    "       mksfx [--stub IMAGE] [--offset N] --list FILE\n"
    "       mksfx [--stub IMAGE] [--offset N] --test FILE\n"
    "\n"
    "Makes PROGRAM.EXE, a program file that extracts the given files (or the\n"
    "entries of an existing ARC archive) into the directory it is run from.\n"
    "The program file's name must be an 8.3 name; each FILE is stored under\n"
    "its base name in upper case, which must be an 8.3 name too.\n"
    "\n"
    "options:\n"
    "  -a, --archive ARCHIVE  append this ARC archive as it is\n"
    "  -s, --stub IMAGE       the extractor image (default: sfx beside mksfx)\n"
    "  -t, --type N           packing type of every entry: 1, 2 (stored),\n"
    "                         8 (LZW after run-length encoding), 9 (LZW, 13 bits)\n"
    "                         or 10 (LZW with code reuse after run-length\n"
    "                         encoding); a file that a packing type would\n"
    "                         enlarge is stored (type 2). Default: 10\n"
    "  -w, --width N          largest code width of packing type 8, 9 to 13\n"
    "                         (default: 12)\n"
    "  -B, --best             pack each file every supported way and keep the\n"
    "                         smallest (overrides --type)\n"
    "      --list FILE        list the entries of a program file or an archive:\n"
    "                         name, packing type, sizes, date and time, CRC\n"
    "      --test FILE        decode every entry of a program file or an archive\n"
    "                         and check its CRC, writing nothing; exit status 0\n"
    "                         when every entry is whole, 1 otherwise\n"
    "      --offset N         for --list and --test: the archive starts at byte N\n"
    "                         (default: found from the extractor image, or from\n"
    "                         the file's own name in its configuration block)\n"
    "  -h, --help             show this text\n";

static bool mksfx_read_file(const std::string& path, std::vector<unsigned char>* out,
                            struct stat* st) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fstat(fd, st) == 0 && S_ISREG(st->st_mode);
    out->clear();
    unsigned char chunk[65536];
    while (ok) {
        ssize_t k = read(fd, chunk, sizeof chunk);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) ok = false;
        if (k <= 0) break;
        out->insert(out->end(), chunk, chunk + k);
    }
    close(fd);
    return ok;
}

static std::string mksfx_base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static std::string mksfx_default_stub() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "sfx";
    self[n] = 0;
    std::string dir = self;
    return dir.substr(0, dir.find_last_of('/') + 1) + "sfx";
}

static bool mksfx_write_output(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        ssize_t k = write(fd, bytes.data() + done, bytes.size() - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) ok = false;
        else done += static_cast<size_t>(k);
    }
    ok = ok && fchmod(fd, 0755) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(name.data(), path.c_str()) == 0;
    if (!ok) unlink(name.data());
    return ok;
}

static int mksfx_fail(const std::string& message) {
    fprintf(stderr, "mksfx: %s\n", message.c_str());
    return 2;
}

struct MksfxPacking {
    int packing_type;
    int width_limit;  // of packing type 8
    bool best;
};

// The packed data and its packing type; a packing that would enlarge the
// file falls back to storing it.
static int mksfx_pack(const std::vector<unsigned char>& data, const MksfxPacking& how,
                      std::vector<unsigned char>* packed) {
    if (!how.best) {
        *packed = pack_data(how.packing_type, data, how.width_limit);
        if (how.packing_type == 1 || how.packing_type == 2 || packed->size() <= data.size())
            return how.packing_type;
    }
    *packed = data;
    int chosen = 2;
    if (!how.best) return chosen;
    for (int type : {8, 9, 10}) {
        if (!pack_supported(type)) continue;
        std::vector<unsigned char> candidate = pack_data(type, data, how.width_limit);
        if (candidate.size() < packed->size()) {
            packed->swap(candidate);
            chosen = type;
        }
    }
    return chosen;
}

// Two entries of one name would make the extractor ask about its own
// first file, so a name may be used once.
static std::string mksfx_add_file(std::vector<unsigned char>* archive, const std::string& path,
                                  const MksfxPacking& how, std::set<std::string>* names) {
    std::string name = mksfx_base_name(path);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!arc_valid_name(name)) return path + ": '" + name + "' is not a valid 8.3 name";
    if (!names->insert(name).second) return path + ": another file is already stored as " + name;
    std::vector<unsigned char> data;
    struct stat st;
    if (!mksfx_read_file(path, &data, &st)) return path + ": cannot read: " + strerror(errno);
    if (data.size() > 0x7FFFFFFFu) return path + ": too large for an archive entry";
    ArcEntry e;
    e.name = name;
    e.unpacked_size = static_cast<uint32_t>(data.size());
    e.crc = arc_crc16(data.data(), data.size());
    arc_dos_time(st.st_mtime, &e.date, &e.time);
    e.packing_type = mksfx_pack(data, how, &e.data);
    arc_write_entry(archive, e);
    return "";
}

// --list and --test: 0 when all is well, 1 for a damaged archive or entry,
// 2 when the file cannot be read as an archive at all.
static int mksfx_inspect(const std::string& path, bool test, const std::string& stub,
                         long long offset) {
    std::vector<unsigned char> file, image;
    struct stat st;
    if (!mksfx_read_file(path, &file, &st)) return mksfx_fail(path + ": cannot read: " + strerror(errno));
    uint32_t at = 0;
    if (offset >= 0) {
        if (static_cast<unsigned long long>(offset) >= file.size() || file[offset] != 0x1A)
            return mksfx_fail(path + ": no archive at offset " + std::to_string(offset));
        at = static_cast<uint32_t>(offset);
    } else {
        bool have_image = mksfx_read_file(stub, &image, &st);
        std::string problem = inspect_locate(file, have_image ? &image : nullptr, mksfx_base_name(path), &at);
        if (!problem.empty()) return mksfx_fail(path + ": " + problem + " (see --offset)");
    }
    InspectArchive archive;
    inspect_walk(file, at, &archive);
    int status = test ? inspect_test(path, file, archive, stdout) : inspect_list(archive, stdout);
    fflush(stdout);
    return status;
}

static bool mksfx_number(const char* text, long long low, long long high, long long* value) {
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
    *value = v;
    return true;
}

int main(int argc, char** argv) {
    std::string stub = mksfx_default_stub(), archive_path, inspect_path;
    MksfxPacking how = {10, 12, false};
    bool test = false;
    long long offset = -1;
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        long long v = 0;
        if (a == "-h" || a == "--help") {
            fputs(mksfx_usage, stdout);
            return 0;
        } else if ((a == "-a" || a == "--archive") && has_value) {
            archive_path = argv[++i];
        } else if ((a == "-s" || a == "--stub") && has_value) {
            stub = argv[++i];
        } else if ((a == "-t" || a == "--type") && has_value) {
            if (!mksfx_number(argv[++i], 0, 255, &v) || !pack_supported(static_cast<int>(v)))
                return mksfx_fail(std::string("packing type ") + argv[i] + " is not supported");
            how.packing_type = static_cast<int>(v);
        } else if ((a == "-w" || a == "--width") && has_value) {
            if (!mksfx_number(argv[++i], 9, 13, &v))
                return mksfx_fail(std::string("width limit ") + argv[i] + " is not one of 9 to 13");
            how.width_limit = static_cast<int>(v);
        } else if (a == "-B" || a == "--best") {
            how.best = true;
        } else if ((a == "--list" || a == "--test") && has_value) {
            inspect_path = argv[++i];
            test = a == "--test";
        } else if (a == "--offset" && has_value) {
            if (!mksfx_number(argv[++i], 0, 0xFFFFFFFFll, &offset))
                return mksfx_fail(std::string("offset ") + argv[i] + " is not a byte position");
        } else if (a.size() > 1 && a[0] == '-') {
            fputs(mksfx_usage, stderr);
            return mksfx_fail("unknown or incomplete option '" + a + "'");
        } else {
            args.push_back(a);
        }
    }
    if (!inspect_path.empty()) {
        if (!args.empty() || !archive_path.empty()) {
            fputs(mksfx_usage, stderr);
            return 2;
        }
        return mksfx_inspect(inspect_path, test, stub, offset);
    }
    if (args.empty() || (archive_path.empty() && args.size() < 2) ||
        (!archive_path.empty() && args.size() != 1)) {
        fputs(mksfx_usage, stderr);
        return 2;
    }
    std::string output = args[0];
    std::string self_name = mksfx_base_name(output);
    if (!arc_valid_name(self_name))
        return mksfx_fail("'" + self_name + "': a program file needs an 8.3 name of at most 12 characters");

    std::vector<unsigned char> image;
    struct stat st;
    if (!mksfx_read_file(stub, &image, &st)) return mksfx_fail(stub + ": cannot read the extractor image");
    std::string problem = stub_configure(&image, self_name);
    if (!problem.empty()) return mksfx_fail(stub + ": " + problem);

    if (!archive_path.empty()) {
        std::vector<unsigned char> archive;
        if (!mksfx_read_file(archive_path, &archive, &st))
            return mksfx_fail(archive_path + ": cannot read the archive");
        image.insert(image.end(), archive.begin(), archive.end());
    } else {
        std::set<std::string> names;
        for (size_t i = 1; i < args.size(); i++) {
            problem = mksfx_add_file(&image, args[i], how, &names);
            if (!problem.empty()) return mksfx_fail(problem);
        }
        arc_write_end(&image);
    }
    if (!mksfx_write_output(output, image)) return mksfx_fail(output + ": cannot write: " + strerror(errno));
    return 0;
}
