// mksfx: makes a self-extracting program file from the extractor image and
// an archive, either one given whole or one written here from files.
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

#include <string>
#include <vector>

#include "builder/arc_writer.h"
#include "builder/stub.h"
#include "encode/pack.h"

static const char mksfx_usage[] =
    "usage: mksfx [options] PROGRAM.EXE FILE...\n"
    "       mksfx [options] --archive ARCHIVE PROGRAM.EXE\n"
    "\n"
    "Makes PROGRAM.EXE, a program file that extracts the given files (or the\n"
    "entries of an existing ARC archive) into the directory it is run from.\n"
    "The program file's name must be an 8.3 name; each FILE is stored under\n"
    "its base name in upper case, which must be an 8.3 name too.\n"
    "\n"
    "options:\n"
    "  -a, --archive ARCHIVE  append this ARC archive as it is\n"
    "  -s, --stub IMAGE       the extractor image (default: sfx beside mksfx)\n"
    "  -t, --type N           packing type of every entry: 1, 2 (stored)\n"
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

static std::string mksfx_add_file(std::vector<unsigned char>* archive, const std::string& path,
                                  int packing_type) {
    std::string name = mksfx_base_name(path);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!arc_valid_name(name)) return path + ": '" + name + "' is not a valid 8.3 name";
    std::vector<unsigned char> data;
    struct stat st;
    if (!mksfx_read_file(path, &data, &st)) return path + ": cannot read: " + strerror(errno);
    if (data.size() > 0x7FFFFFFFu) return path + ": too large for an archive entry";
    ArcEntry e;
    e.name = name;
    e.packing_type = packing_type;
    e.unpacked_size = static_cast<uint32_t>(data.size());
    e.crc = arc_crc16(data.data(), data.size());
    arc_dos_time(st.st_mtime, &e.date, &e.time);
    e.data = pack_data(packing_type, data, 12);
    if (packing_type != 1 && packing_type != 2 && e.data.size() > data.size()) {
        e.packing_type = 2;
        e.data = data;
    }
    arc_write_entry(archive, e);
    return "";
}

int main(int argc, char** argv) {
    std::string stub = mksfx_default_stub(), archive_path;
    int packing_type = 2;
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "-h" || a == "--help") {
            fputs(mksfx_usage, stdout);
            return 0;
        } else if ((a == "-a" || a == "--archive") && has_value) {
            archive_path = argv[++i];
        } else if ((a == "-s" || a == "--stub") && has_value) {
            stub = argv[++i];
        } else if ((a == "-t" || a == "--type") && has_value) {
            packing_type = atoi(argv[++i]);
            if (!pack_supported(packing_type))
                return mksfx_fail(std::string("packing type ") + argv[i] + " is not supported");
        } else if (a.size() > 1 && a[0] == '-') {
            fputs(mksfx_usage, stderr);
            return mksfx_fail("unknown or incomplete option '" + a + "'");
        } else {
            args.push_back(a);
        }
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
        for (size_t i = 1; i < args.size(); i++) {
            problem = mksfx_add_file(&image, args[i], packing_type);
            if (!problem.empty()) return mksfx_fail(problem);
        }
        arc_write_end(&image);
    }
    if (!mksfx_write_output(output, image)) return mksfx_fail(output + ": cannot write: " + strerror(errno));
    return 0;
}
