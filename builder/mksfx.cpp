// mksfx: makes a self-extracting program file from an extractor image and
// an archive, either one given whole or one written here from files; lists,
// tests or unpacks the entries of a program file or an archive.
//
// The options are read first and checked against each other; then every
// input is checked (inputs.h) and every problem reported before anything
// is written. The program file is written by blocks (packer.h) under a
// temporary name beside its final one and renamed into place when
// complete (fileio.h), so an error or a signal never leaves a half-written
// program file behind, and memory does not grow with the inputs.
#include <errno.h>
#include <getopt.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "builder/arc_writer.h"
#include "builder/fileio.h"
#include "builder/inputs.h"
#include "builder/inspect.h"
#include "builder/meter.h"
#include "builder/packer.h"
#include "builder/stub.h"
#include "builder/unpack.h"
#include "driver/extract.h"
#include "encode/pack.h"

#ifndef MKSFX_VERSION
#define MKSFX_VERSION "1.0.0"
#endif

static const char mksfx_usage[] =
    "usage: mksfx [options] PROGRAM.EXE FILE...\n"
    "       mksfx [--target T | --stub IMAGE] --archive ARCHIVE PROGRAM.EXE\n"
    "       mksfx [--offset N] --list FILE\n"
    "       mksfx [--offset N] --test FILE\n"
    "       mksfx [--offset N] [-d DIR] [-f] --extract FILE [NAME...]\n"
    "\n"
    "Makes PROGRAM.EXE, a program file that extracts the given files (or the\n"
    "entries of an existing ARC archive) into the directory it is run from.\n"
    "The program file's name must be an 8.3 name; each FILE is stored under\n"
    "its base name in upper case, which must be an 8.3 name too.\n"
    "\n"
    "options:\n"
    "      --target T         the system the program file runs on: dos (the\n"
    "                         default), linux or windows; the extractor image\n"
    "                         is sfx-dos.exe, sfx or sfx-win.exe beside mksfx\n"
    "  -s, --stub IMAGE       this extractor image instead\n"
    "  -t, --type N           packing type of every entry: 1, 2 (stored),\n"
    "                         8 (LZW after run-length encoding), 9 (LZW, 13 bits)\n"
    "                         or 10 (LZW with code reuse after run-length\n"
    "                         encoding); a file that a packing type would\n"
    "                         enlarge is stored (type 2). Default: 10\n"
    "  -w, --width N          largest code width of packing type 8, 9 to 13\n"
    "                         (default: 12)\n"
    "  -B, --best             pack each file every supported way and keep the\n"
    "                         smallest\n"
    "      --greedy           cut the input into the longest strings the LZW\n"
    "                         table holds, and nothing else (faster); without\n"
    "                         it a look-ahead cut is tried as well and the\n"
    "                         smaller kept\n"
    "  -j, --jobs N           pack up to N files, or ways of packing one, at\n"
    "                         once (1 to 32; default: the number of\n"
    "                         processors); the program file is the same for\n"
    "                         any N\n"
    "      --date 'YYYY-MM-DD HH:MM:SS'\n"
    "                         date and time of every entry (seconds even),\n"
    "                         instead of each file's modification time\n"
    "  -a, --archive ARCHIVE  append this ARC archive as it is; of a program\n"
    "                         file of any target, the archive it holds\n"
    "  -q, --quiet            no warnings and no progress\n"
    "      --list FILE        list the entries of a program file or an archive:\n"
    "                         name, packing type, sizes, date and time, CRC\n"
    "      --test FILE        decode every entry of a program file or an archive\n"
    "                         and check its CRC, writing nothing; exit status 0\n"
    "                         when every entry is whole, 1 otherwise\n"
    "  -x, --extract FILE     unpack a program file or an archive without\n"
    "                         running it; exit status 0 when every entry was\n"
    "                         written whole, 1 otherwise; given NAMEs, only\n"
    "                         the entries of those names (as stored)\n"
    "  -d, --directory DIR    for --extract: unpack into DIR (made when missing;\n"
    "                         default: the current directory)\n"
    "  -f, --force            for --extract: replace existing plain files;\n"
    "                         making a program file: replace an existing file\n"
    "                         that is not a program file\n"
    "      --offset N         for --list, --test and --extract: the archive starts\n"
    "                         at byte N (default: 0 in a bare archive, else where\n"
    "                         the program file's configuration block says, if\n"
    "                         its image's headers agree)\n"
    "  -h, --help             show this text\n"
    "  -V, --version          show the version\n"
    "\n"
    "Exit status: 0 done, 1 a damaged or unwritten entry (--list, --test,\n"
    "--extract), 2 an error; killed by a signal, the temporary file is removed.\n";

enum MksfxMode { MODE_PACK, MODE_LIST, MODE_TEST, MODE_EXTRACT };

// Every option as given, for the checks of one against another.
struct MksfxOptions {
    MksfxMode mode;
    int modes_given;
    std::string inspect_path;
    std::string archive_path;
    std::string stub, target;
    Packing how;
    bool type_given, width_given, greedy_given, jobs_given;
    InputDate when;
    bool quiet;
    std::string dir;
    bool dir_given, force;
    long long offset;  // -1: found from the file
    std::vector<std::string> args;
};

static int mksfx_fail(const std::string& message) {
    fprintf(stderr, "mksfx: %s\n", message.c_str());
    return 2;
}

static int mksfx_usage_error(const std::string& message) {
    fprintf(stderr, "mksfx: %s\n(mksfx --help shows the usage)\n", message.c_str());
    return 2;
}

static bool mksfx_number(const char* text, long long low, long long high, long long* value) {
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
    *value = v;
    return true;
}

// The processors this process may run on, at most PACKER_MAX_JOBS.
static int mksfx_processors() {
    cpu_set_t set;
    long n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > PACKER_MAX_JOBS ? PACKER_MAX_JOBS : static_cast<int>(n);
}

static std::string mksfx_limit_text() {
    return std::to_string(static_cast<unsigned long long>(ARC_FILE_LIMIT)) + " bytes";
}

// Reads the options; returns -1 to go on, else the exit status.
static int mksfx_parse(int argc, char** argv, MksfxOptions* o) {
    enum { OPT_TARGET = 256, OPT_DATE, OPT_LIST, OPT_TEST, OPT_OFFSET, OPT_GREEDY };
    static const struct option longs[] = {
        {"archive", required_argument, nullptr, 'a'},   {"stub", required_argument, nullptr, 's'},
        {"target", required_argument, nullptr, OPT_TARGET}, {"type", required_argument, nullptr, 't'},
        {"width", required_argument, nullptr, 'w'},     {"best", no_argument, nullptr, 'B'},
        {"greedy", no_argument, nullptr, OPT_GREEDY},   {"jobs", required_argument, nullptr, 'j'},
        {"date", required_argument, nullptr, OPT_DATE}, {"quiet", no_argument, nullptr, 'q'},
        {"list", required_argument, nullptr, OPT_LIST}, {"test", required_argument, nullptr, OPT_TEST},
        {"extract", required_argument, nullptr, 'x'},   {"directory", required_argument, nullptr, 'd'},
        {"force", no_argument, nullptr, 'f'},           {"offset", required_argument, nullptr, OPT_OFFSET},
        {"help", no_argument, nullptr, 'h'},            {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0}};
    opterr = 0;
    long long v = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":a:s:t:w:Bj:qx:d:fhV", longs, nullptr)) != -1) {
        switch (c) {
        case 'h': fputs(mksfx_usage, stdout); return 0;
        case 'V': printf("mksfx %s\n", MKSFX_VERSION); return 0;
        case 'a': o->archive_path = optarg; break;
        case 's': o->stub = optarg; break;
        case OPT_TARGET:
            if (!stub_image_name(optarg))
                return mksfx_usage_error(std::string("target '") + optarg + "' is not one of dos, linux, windows");
            o->target = optarg;
            break;
        case 't':
            if (!mksfx_number(optarg, 0, 255, &v) || !pack_supported(static_cast<int>(v)))
                return mksfx_usage_error(std::string("packing type ") + optarg +
                                         " is not supported (1, 2, 8, 9 or 10)");
            o->how.packing_type = static_cast<int>(v);
            o->type_given = true;
            break;
        case 'w':
            if (!mksfx_number(optarg, 9, 13, &v))
                return mksfx_usage_error(std::string("width limit ") + optarg + " is not one of 9 to 13");
            o->how.width_limit = static_cast<int>(v);
            o->width_given = true;
            break;
        case 'B': o->how.best = true; break;
        case OPT_GREEDY:
            o->how.parse = PACK_GREEDY;
            o->greedy_given = true;
            break;
        case 'j':
            if (!mksfx_number(optarg, 1, PACKER_MAX_JOBS, &v))
                return mksfx_usage_error(std::string("jobs ") + optarg + " is not one of 1 to " +
                                         std::to_string(PACKER_MAX_JOBS));
            o->how.jobs = static_cast<int>(v);
            o->jobs_given = true;
            break;
        case OPT_DATE:
            if (!arc_parse_date(optarg, &o->when.date, &o->when.time))
                return mksfx_usage_error(std::string("date '") + optarg +
                                         "' is not 'YYYY-MM-DD HH:MM:SS' from 1980 to 2107 with even seconds");
            o->when.fixed = true;
            break;
        case 'q': o->quiet = true; break;
        case OPT_LIST:
        case OPT_TEST:
        case 'x':
            o->mode = c == OPT_LIST ? MODE_LIST : c == OPT_TEST ? MODE_TEST : MODE_EXTRACT;
            o->modes_given++;
            o->inspect_path = optarg;
            break;
        case 'd':
            o->dir = optarg;
            o->dir_given = true;
            break;
        case 'f': o->force = true; break;
        case OPT_OFFSET:
            if (!mksfx_number(optarg, 0, ARC_FILE_LIMIT, &o->offset))
                return mksfx_usage_error(std::string("offset ") + optarg + " is not a byte position");
            break;
        case ':':
            return mksfx_usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            return mksfx_usage_error(std::string("unknown option '") +
                                     (optopt ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1]) + "'");
        }
    }
    for (int i = optind; i < argc; i++) o->args.push_back(argv[i]);
    return -1;
}

// Options that contradict one another or the mode; empty when they agree.
static std::string mksfx_contradiction(const MksfxOptions& o) {
    if (o.modes_given > 1) return "give only one of --list, --test and --extract";
    if (!o.stub.empty() && !o.target.empty()) return "--stub and --target both choose the extractor image; give one";
    if (o.mode != MODE_PACK) {
        const char* mode = o.mode == MODE_LIST ? "--list" : o.mode == MODE_TEST ? "--test" : "--extract";
        struct { bool given; const char* name; } packing[] = {
            {o.type_given, "-t"}, {o.width_given, "-w"}, {o.how.best, "-B"},
            {o.greedy_given, "--greedy"}, {o.jobs_given, "-j"},
            {o.when.fixed, "--date"}, {!o.archive_path.empty(), "--archive"}};
        for (const auto& p : packing)
            if (p.given) return std::string(p.name) + " makes a program file; it has no place with " + mode;
        if (o.mode != MODE_EXTRACT && (o.dir_given || o.force))
            return o.dir_given ? "-d goes with --extract only"
                               : "-f goes with --extract or with making a program file only";
        if (!o.args.empty() && o.mode != MODE_EXTRACT)
            return std::string(mode) + " takes one file; '" + o.args[0] + "' is one too many";
        return "";
    }
    if (o.dir_given) return "-d goes with --extract only";
    if (o.offset >= 0) return "--offset goes with --list, --test and --extract only";
    if (!o.archive_path.empty()) {
        if (o.type_given || o.width_given || o.how.best || o.greedy_given || o.jobs_given || o.when.fixed)
            return "--archive appends the archive as it is; -t, -w, -B, --greedy, -j and --date have no "
                   "effect on it";
        return "";
    }
    if (o.how.best && o.type_given) return "-B tries every packing type; it does not go with -t";
    if (o.width_given && !o.how.best && o.how.packing_type != 8)
        return "-w sets the code width of packing type 8; packing type " +
               std::to_string(o.how.packing_type) + " has none";
    if (o.greedy_given && !o.how.best && (o.how.packing_type == 1 || o.how.packing_type == 2))
        return "--greedy chooses how the LZW packings cut their input; packing type " +
               std::to_string(o.how.packing_type) + " stores it";
    return "";
}

static std::string mksfx_dir_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The image to write (pack modes); empty with a problem when there is none.
static std::string mksfx_image_path(const MksfxOptions& o, std::string* problem) {
    if (!o.stub.empty()) return o.stub;
    std::string target = o.target.empty() ? "dos" : o.target;
    const char* name = stub_image_name(target);
    std::string looked;
    std::string path = stub_find_image(name, &looked);
    if (path.empty())
        *problem = std::string("no extractor image for target ") + target + ": " + name + " is neither at " +
                   looked + " (build it, or give --stub IMAGE)";
    return path;
}

static void mksfx_warn(const MksfxOptions& o, const std::vector<std::string>& warnings) {
    if (o.quiet) return;
    for (const std::string& w : warnings) fprintf(stderr, "mksfx: warning: %s\n", w.c_str());
}

static int mksfx_report(const std::vector<std::string>& problems) {
    for (const std::string& p : problems) fprintf(stderr, "mksfx: %s\n", p.c_str());
    if (problems.size() > 1)
        fprintf(stderr, "mksfx: %zu problems; nothing written\n", problems.size());
    return 2;
}

// A file read for the program file, by device and inode.
struct MksfxSource {
    std::string path;
    dev_t dev;
    ino_t ino;
};

// The image, the archive (when open) and the inputs.
static std::vector<MksfxSource> mksfx_sources(const StubImage& image, int archive_fd, const std::string& archive_path,
                                              const std::vector<InputFile>& inputs) {
    std::vector<MksfxSource> sources;
    struct stat st;
    if (image.fd >= 0 && fstat(image.fd, &st) == 0) sources.push_back({image.path, st.st_dev, st.st_ino});
    if (archive_fd >= 0 && fstat(archive_fd, &st) == 0) sources.push_back({archive_path, st.st_dev, st.st_ino});
    for (const InputFile& f : inputs) sources.push_back({f.path, f.dev, f.ino});
    return sources;
}

// Whether the open file starts with an extractor image of any target: one
// that holds a configuration block, whatever it says.
static bool mksfx_is_program_file(int fd, uint64_t size) {
    LocateInfo info;
    locate_archive(fileio_locate_read, &fd, size, &info);
    return info.kind != LOCATE_ARCHIVE && info.kind != LOCATE_UNKNOWN && info.block_at != 0;
}

// An existing program file is replaced only when it is not one of the
// files read for it, and when it is a program file or -f says so: a typo
// in the command line must not cost a file.
static void mksfx_check_output(const std::string& output, bool force, const std::vector<MksfxSource>& sources,
                               std::vector<std::string>* problems) {
    struct stat st;
    if (stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    for (const MksfxSource& s : sources) {
        if (s.dev == st.st_dev && s.ino == st.st_ino) {
            problems->push_back(output + ": is " + (s.path == output ? "also" : "the same file as") + " the input " +
                                s.path + "; a program file is never written over one of its inputs");
            return;
        }
    }
    if (force) return;
    std::string reason;
    int fd = fileio_open_plain(output, &st, &reason);
    bool program = fd >= 0 && mksfx_is_program_file(fd, static_cast<uint64_t>(st.st_size));
    if (fd >= 0) close(fd);
    if (!program)
        problems->push_back(output + ": exists and is not a program file; not replaced (-f replaces it)");
}

// Checks a given archive, bare or in a program file of any target, by
// walking its headers from where it starts (*at); what the extractor would
// refuse in it is a warning.
static void mksfx_check_archive(const std::string& path, int fd, uint64_t size, uint64_t* at,
                                std::vector<std::string>* problems, std::vector<std::string>* warnings) {
    *at = 0;
    if (size == 0) return;
    LocateInfo info;
    std::string problem = inspect_find_archive(fd, size, at, &info);
    if (!problem.empty()) {
        problems->push_back(path + ": " +
                            (info.kind == LOCATE_UNKNOWN ? "not an ARC archive, nor a program file of any target" : problem));
        return;
    }
    InspectWalk w;
    inspect_walk_begin(&w, fd, size, *at);
    InspectEntry e;
    while (inspect_walk_next(&w, &e)) {
        std::string name = inspect_name(e.header);
        if (e.cut_short) {
            problems->push_back(path + ": damaged: the data of " + name + " (header at offset " +
                                std::to_string(e.header_offset) + ") runs past the end of the file");
            return;
        }
        std::string refusal = inspect_refusal(fd, e);
        if (!refusal.empty()) warnings->push_back(path + ": " + name + ": " + refusal);
        else if (!extract_name_is_safe(e.header.name))
            warnings->push_back(path + ": entry '" + name + "' will not be extracted: not a safe name");
    }
    if (!w.problem.empty()) problems->push_back(path + ": damaged: " + w.problem);
}

// Appends the given archive as it is: the file from `at` to its end.
static bool mksfx_copy_archive(OutputFile* out, int fd, uint64_t at, uint64_t size, Meter* meter) {
    std::vector<unsigned char> buf(1 << 18);
    while (at < size && output_ok(out)) {
        long k = fileio_pread(fd, buf.data(), buf.size(), at);
        if (k <= 0) {
            if (k == 0) errno = EIO;
            return false;
        }
        output_write(out, buf.data(), static_cast<size_t>(k));
        meter_add(meter, static_cast<uint64_t>(k));
        at += static_cast<uint64_t>(k);
    }
    return output_ok(out);
}

static int mksfx_pack(const MksfxOptions& o) {
    if (o.args.empty() || (o.archive_path.empty() && o.args.size() < 2) ||
        (!o.archive_path.empty() && o.args.size() != 1)) {
        fputs(mksfx_usage, stderr);
        return 2;
    }
    std::vector<std::string> problems, warnings;
    const std::string& output = o.args[0];
    std::string self_name = output.substr(output.find_last_of('/') + 1);
    if (!arc_valid_name(self_name))
        problems.push_back("'" + self_name + "': a program file needs an 8.3 name of at most 12 characters");
    struct stat st;
    if (stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        problems.push_back(output + ": exists and is not a plain file; not replaced");
    std::string out_dir = mksfx_dir_of(output);
    if (stat(out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        problems.push_back(output + ": its directory " + out_dir + " does not exist");

    StubImage image;
    image.fd = -1;
    std::string image_problem;
    std::string image_path = mksfx_image_path(o, &image_problem);
    if (!image_path.empty()) image_problem = stub_open(image_path, &image);
    if (!image_problem.empty()) problems.push_back(image_path.empty() ? image_problem : image_path + ": " + image_problem);
    uint64_t image_size = image.fd >= 0 ? image.size : 0;

    std::vector<InputFile> inputs;
    int archive_fd = -1;
    uint64_t archive_at = 0, archive_size = 0, total = 0;
    if (!o.archive_path.empty()) {
        std::string reason;
        archive_fd = fileio_open_plain(o.archive_path, &st, &reason);
        if (archive_fd < 0) {
            problems.push_back(o.archive_path + ": " + reason);
        } else {
            archive_size = static_cast<uint64_t>(st.st_size);
            mksfx_check_archive(o.archive_path, archive_fd, archive_size, &archive_at, &problems, &warnings);
            uint64_t whole = image_size + archive_size - archive_at;
            if (whole > ARC_FILE_LIMIT)
                problems.push_back(output + ": would be " + std::to_string(whole) +
                                   " bytes, more than a program file can hold (" + mksfx_limit_text() + ")");
        }
        total = archive_size - archive_at;
    } else {
        std::vector<std::string> paths(o.args.begin() + 1, o.args.end());
        inputs_check(paths, o.when, ARC_FILE_LIMIT, &inputs, &problems, &warnings);
        // Stored, the data is as large as it can get; stored is what types
        // 1 and 2 write, so their size is known now.
        uint64_t stored = image_size + 2;
        for (const InputFile& f : inputs) stored += arc_header_size(o.how.packing_type) + f.size;
        for (const InputFile& f : inputs) total += f.size;
        if (!o.how.best && (o.how.packing_type == 1 || o.how.packing_type == 2) && stored > ARC_FILE_LIMIT)
            problems.push_back(output + ": would be " + std::to_string(stored) +
                               " bytes, more than a program file can hold (" + mksfx_limit_text() + ")");
    }
    mksfx_check_output(output, o.force, mksfx_sources(image, archive_fd, o.archive_path, inputs), &problems);
    mksfx_warn(o, warnings);
    if (!problems.empty()) {
        stub_close(&image);
        if (archive_fd >= 0) close(archive_fd);
        return mksfx_report(problems);
    }

    OutputFile out;
    if (!output_create(&out, output, ARC_FILE_LIMIT)) {
        stub_close(&image);
        return mksfx_fail(output + ": cannot be written: " + strerror(errno));
    }
    Meter meter;
    meter_start(&meter, "packing", total, !o.quiet);
    std::string problem;
    stub_write(&image, self_name, &out);
    if (archive_fd >= 0) {
        if (!mksfx_copy_archive(&out, archive_fd, archive_at, archive_size, &meter) && output_ok(&out))
            problem = o.archive_path + ": cannot be read: " + strerror(errno);
        close(archive_fd);
    } else {
        problem = packer_add_all(&out, inputs, o.how, &meter);
        output_write(&out, arc_end_marker, sizeof arc_end_marker);
    }
    meter_stop(&meter);
    stub_close(&image);
    if (problem.empty() && out.over_limit)
        problem = output + ": would grow past " + mksfx_limit_text() + ", the most a program file can hold";
    if (problem.empty() && out.error != 0)
        problem = output + ": cannot be written: " + strerror(out.error);
    if (!problem.empty()) {
        output_discard(&out);
        return mksfx_fail(problem + "; nothing written");
    }
    if (!output_commit(&out, output, 0777 & ~fileio_umask())) return mksfx_fail(output + ": cannot be written: " + strerror(errno));
    return 0;
}

// --list, --test and --extract: 0 when all is well, 1 for a damaged archive
// or entry, 2 when the file cannot be read as an archive at all.
static int mksfx_inspect(const MksfxOptions& o) {
    const std::string& path = o.inspect_path;
    struct stat st;
    std::string reason;
    int fd = fileio_open_plain(path, &st, &reason);
    if (fd < 0) return mksfx_fail(path + ": " + reason);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t at = 0;
    if (o.offset >= 0) {
        unsigned char b = 0;
        if (static_cast<uint64_t>(o.offset) >= size ||
            fileio_pread(fd, &b, 1, static_cast<uint64_t>(o.offset)) != 1 || b != 0x1A) {
            close(fd);
            return mksfx_fail(path + ": no archive at offset " + std::to_string(o.offset));
        }
        at = static_cast<uint64_t>(o.offset);
    } else {
        LocateInfo info;
        std::string problem = inspect_find_archive(fd, size, &at, &info);
        if (!problem.empty()) {
            close(fd);
            return mksfx_fail(path + ": " + problem + " (--offset N reads an archive at byte N)");
        }
    }
    InspectWalk w;
    inspect_walk_begin(&w, fd, size, at);
    Meter meter;
    int status;
    if (o.mode == MODE_LIST) {
        status = inspect_list(&w, stdout);
    } else if (o.mode == MODE_TEST) {
        meter_start(&meter, "testing", size - at, !o.quiet);
        status = inspect_test(&w, stdout, &meter);
        meter_stop(&meter);
    } else {
        UnpackOptions u = {o.dir_given ? o.dir : ".", o.force, o.args};
        std::string problem;
        meter_start(&meter, "unpacking", size - at, !o.quiet);
        status = unpack_archive(&w, u, stdout, &meter, &problem);
        meter_stop(&meter);
        if (status == 2) mksfx_fail(problem);
    }
    fflush(stdout);
    close(fd);
    return status;
}

int main(int argc, char** argv) {
    MksfxOptions o;
    o.mode = MODE_PACK;
    o.modes_given = 0;
    o.how = Packing{10, 12, false, PACK_AHEAD, mksfx_processors()};
    o.type_given = o.width_given = o.greedy_given = o.jobs_given = false;
    o.when = InputDate{false, 0, 0};
    o.quiet = false;
    o.dir_given = o.force = false;
    o.offset = -1;
    int status = mksfx_parse(argc, argv, &o);
    if (status >= 0) return status;
    std::string contradiction = mksfx_contradiction(o);
    if (!contradiction.empty()) return mksfx_usage_error(contradiction);
    fileio_catch_signals();
    return o.mode == MODE_PACK ? mksfx_pack(o) : mksfx_inspect(o);
}
