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
#include "builder/say.h"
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
    "       mksfx --list [--offset N] FILE\n"
    "       mksfx --test [--offset N] [-q] FILE\n"
    "       mksfx --extract [--offset N] [-d DIR] [-o | -n] [-q] FILE [NAME...]\n"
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
    "  -q, --quiet            no warnings and no progress; with --test and\n"
    "                         --extract only the entries not whole and a summary\n"
    "  -v, --verbose          print each file's packed size and ratio, and a total\n"
    "  -l, --list             list the entries of FILE, a program file or an\n"
    "                         archive, as the program file's -l does: size,\n"
    "                         packed size, ratio, packing type, date and time,\n"
    "                         CRC, name, and the totals\n"
    "      --test             decode every entry of FILE and check its CRC,\n"
    "                         writing nothing (the program file's -t); exit\n"
    "                         status 0 when every entry is whole, 1 otherwise\n"
    "  -x, --extract          unpack FILE without running it; exit status 0 when\n"
    "                         every entry was written whole, 1 otherwise; given\n"
    "                         NAMEs, only the entries they match, in any case,\n"
    "                         ? standing for one character and * for any run\n"
    "  -d, --directory DIR    for --extract: unpack into DIR (made with every\n"
    "                         missing level; default: the current directory)\n"
    "  -o, --overwrite        for --extract: replace existing plain files\n"
    "  -n, --no-overwrite     for --extract: never replace a file; the files\n"
    "                         kept do not make the exit status 1\n"
    "  -f, --force            for --extract: as -o; making a program file:\n"
    "                         replace an existing file that is not a program file\n"
    "      --offset N         for --list, --test and --extract: the archive starts\n"
    "                         at byte N (default: 0 in a bare archive, else where\n"
    "                         the program file's configuration block says, if\n"
    "                         its image's headers agree)\n"
    "  -h, --help             show this text\n"
    "  -V, --version          show the version\n"
    "\n"
    "Options may come anywhere among the operands; -- ends them.\n"
    "Exit status: 0 done, 1 a damaged or unwritten entry (--list, --test,\n"
    "--extract), a NAME that matches none or a directory that cannot be\n"
    "used, 2 an error (a standard stream that cannot be written included);\n"
    "killed by a signal, the temporary file is removed.\n";

enum MksfxMode { MODE_PACK, MODE_LIST, MODE_TEST, MODE_EXTRACT };

// Every option as given, for the checks of one against another.
struct MksfxOptions {
    MksfxMode mode;
    int modes_given;
    std::string archive_path;
    std::string stub, target;
    Packing how;
    bool type_given, width_given, greedy_given, jobs_given;
    InputDate when;
    bool quiet, verbose;
    std::string dir;
    bool dir_given, force, overwrite, never;
    long long offset;  // -1: found from the file
    std::vector<std::string> args;
};

static int mksfx_fail(const std::string& message) {
    say_err("%s", message.c_str());
    return 2;
}

static int mksfx_usage_error(const std::string& message) {
    say_err_text("mksfx: " + message + "\n(mksfx --help shows the usage)\n");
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

// What is wrong with the option getopt refused: `arg` is the word it was
// in, `letter` the short option, or for a long one the value of an option
// given a value it does not take ("--list=P.EXE"), 0 for an unknown one.
static std::string mksfx_bad_option(const std::string& arg, int letter, const struct option* longs) {
    if (arg.compare(0, 2, "--") != 0) return std::string("unknown option '-") + static_cast<char>(letter) + "'";
    std::string name = arg.substr(0, arg.find('='));
    if (letter != 0 && name.size() < arg.size())
        return "option '" + name + "' takes no value; the file is an operand of its own";
    // The beginning of more than one long option.
    std::string could;
    for (const struct option* l = longs; l->name; l++)
        if (std::string(l->name).compare(0, name.size() - 2, name, 2) == 0)
            could += (could.empty() ? "--" : ", --") + std::string(l->name);
    if (could.find(',') != std::string::npos)
        return "option '" + name + "' is the beginning of " + could + "; give more of it";
    return "unknown option '" + name + "'";
}

enum { OPT_TARGET = 256, OPT_DATE, OPT_LIST, OPT_TEST, OPT_OFFSET, OPT_GREEDY };

// A value of -t that names a file rather than a packing type: not a
// number, and a file of that name is there or it has a dot or a slash.
static bool mksfx_looks_like_file(const std::string& value) {
    if (value.find_first_not_of("0123456789") == std::string::npos) return false;
    struct stat st;
    return stat(value.c_str(), &st) == 0 || value.find_first_of("./") != std::string::npos;
}

// Takes the value of an option that has one; returns what is wrong with it,
// or an empty string.
static std::string mksfx_take_value(int c, const char* arg, MksfxOptions* o) {
    long long v = 0;
    std::string given = arg;
    switch (c) {
    case 'a': o->archive_path = given; return "";
    case 's': o->stub = given; return "";
    case 'd':
        o->dir = given;
        o->dir_given = true;
        return "";
    case OPT_TARGET:
        if (!stub_image_name(given)) return "target '" + given + "' is not one of dos, linux, windows";
        o->target = given;
        return "";
    case 't':
        if (mksfx_looks_like_file(given))
            return "-t takes a packing type (1, 2, 8, 9 or 10), not a file; to test " + given + ", give --test " +
                   given + " (what a program file's own -t does)";
        if (!mksfx_number(arg, 0, 255, &v) || !pack_supported(static_cast<int>(v)))
            return "packing type " + given + " is not supported (1, 2, 8, 9 or 10)";
        o->how.packing_type = static_cast<int>(v);
        o->type_given = true;
        return "";
    case 'w':
        if (!mksfx_number(arg, 9, 13, &v)) return "width limit " + given + " is not one of 9 to 13";
        o->how.width_limit = static_cast<int>(v);
        o->width_given = true;
        return "";
    case 'j':
        if (!mksfx_number(arg, 1, PACKER_MAX_JOBS, &v))
            return "jobs " + given + " is not one of 1 to " + std::to_string(PACKER_MAX_JOBS);
        o->how.jobs = static_cast<int>(v);
        o->jobs_given = true;
        return "";
    case OPT_DATE:
        if (!arc_parse_date(arg, &o->when.date, &o->when.time))
            return "date '" + given + "' is not 'YYYY-MM-DD HH:MM:SS' from 1980 to 2107 with even seconds";
        o->when.fixed = true;
        return "";
    default:  // OPT_OFFSET
        if (!mksfx_number(arg, 0, ARC_FILE_LIMIT, &o->offset)) return "offset " + given + " is not a byte position";
        return "";
    }
}

// Reads the options; returns -1 to go on, else the exit status.
static int mksfx_parse(int argc, char** argv, MksfxOptions* o) {
    static const struct option longs[] = {
        {"archive", required_argument, nullptr, 'a'},   {"stub", required_argument, nullptr, 's'},
        {"target", required_argument, nullptr, OPT_TARGET}, {"type", required_argument, nullptr, 't'},
        {"width", required_argument, nullptr, 'w'},     {"best", no_argument, nullptr, 'B'},
        {"greedy", no_argument, nullptr, OPT_GREEDY},   {"jobs", required_argument, nullptr, 'j'},
        {"date", required_argument, nullptr, OPT_DATE}, {"quiet", no_argument, nullptr, 'q'},
        {"list", no_argument, nullptr, OPT_LIST},       {"test", no_argument, nullptr, OPT_TEST},
        {"extract", no_argument, nullptr, 'x'},         {"directory", required_argument, nullptr, 'd'},
        {"verbose", no_argument, nullptr, 'v'},         {"force", no_argument, nullptr, 'f'},
        {"overwrite", no_argument, nullptr, 'o'},       {"no-overwrite", no_argument, nullptr, 'n'},
        {"offset", required_argument, nullptr, OPT_OFFSET}, {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},         {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":a:s:t:w:Bj:qvlxd:fonhV", longs, nullptr)) != -1) {
        switch (c) {
        case 'h': say_out("%s", mksfx_usage); return 0;
        case 'V': say_out("mksfx %s\n", MKSFX_VERSION); return 0;
        case 'a': case 's': case 'd': case OPT_TARGET: case 't': case 'w': case 'j': case OPT_DATE: case OPT_OFFSET: {
            std::string bad = mksfx_take_value(c, optarg, o);
            if (!bad.empty()) return mksfx_usage_error(bad);
            break;
        }
        case 'B': o->how.best = true; break;
        case OPT_GREEDY:
            o->how.parse = PACK_GREEDY;
            o->greedy_given = true;
            break;
        case 'q': o->quiet = true; break;
        case 'v': o->verbose = true; break;
        case 'f': o->force = true; break;
        case 'o': o->overwrite = true; break;
        case 'n': o->never = true; break;
        case 'l':
        case OPT_LIST:
        case OPT_TEST:
        case 'x':
            o->mode = c == OPT_LIST || c == 'l' ? MODE_LIST : c == OPT_TEST ? MODE_TEST : MODE_EXTRACT;
            o->modes_given++;
            break;
        case ':':
            return mksfx_usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            return mksfx_usage_error(mksfx_bad_option(argv[optind - 1], optopt, longs));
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
        if (o.verbose) return std::string("-v tells what packing did; it has no place with ") + mode;
        if (o.mode != MODE_EXTRACT && (o.dir_given || o.force || o.overwrite || o.never))
            return o.dir_given ? "-d goes with --extract only"
                   : o.force   ? "-f goes with --extract or with making a program file only"
                               : std::string(o.overwrite ? "-o" : "-n") + " goes with --extract only";
        if (o.never && (o.overwrite || o.force))
            return std::string(o.overwrite ? "-o" : "-f") + " replaces existing files and -n never does; give one";
        if (o.args.empty()) return std::string("no file given for ") + mode;
        if (o.args.size() > 1 && o.mode != MODE_EXTRACT)
            return std::string(mode) + " takes one file; '" + o.args[1] + "' is one too many";
        return "";
    }
    if (o.quiet && o.verbose) return "-q and -v ask for less and for more; give one";
    if (o.dir_given) return "-d goes with --extract only";
    if (o.overwrite || o.never)
        return std::string(o.overwrite ? "-o" : "-n") +
               " goes with --extract only (making a program file, -f replaces an existing file)";
    if (o.offset >= 0) return "--offset goes with --list, --test and --extract only";
    if (o.args.empty()) return o.archive_path.empty() ? "no program file and no files given" : "no program file given";
    if (o.archive_path.empty() && o.args.size() == 1) return "no files given to pack into " + o.args[0];
    if (!o.archive_path.empty() && o.args.size() > 1)
        return "--archive makes a program file of that archive alone; '" + o.args[1] + "' is one too many";
    if (!o.archive_path.empty()) {
        if (o.type_given || o.width_given || o.how.best || o.greedy_given || o.jobs_given || o.when.fixed ||
            o.verbose)
            return "--archive appends the archive as it is; -t, -w, -B, --greedy, -j, --date and -v have no "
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
    for (const std::string& w : warnings) say_err("warning: %s", w.c_str());
}

static int mksfx_report(const std::vector<std::string>& problems) {
    for (const std::string& p : problems) say_err("%s", p.c_str());
    if (problems.size() > 1) say_err("%zu problems; nothing written", problems.size());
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
    LocateEntry e;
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

// The program file's own checks, one problem each: what is there under its
// name, the name itself, its directory.
static void mksfx_check_output_place(const std::string& output, std::vector<std::string>* problems) {
    std::string self_name = output.substr(output.find_last_of('/') + 1);
    struct stat st;
    if (stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        problems->push_back(output + ": exists and is not a plain file; not replaced");
        return;
    }
    if (self_name.empty()) {
        problems->push_back(output + ": names a directory; the program file needs a name of its own");
        return;
    }
    std::string why = arc_name_problem(self_name);
    if (!why.empty())
        problems->push_back(output + ": a program file needs an 8.3 name (" + why +
                            "): 1 to 8 characters, optionally a dot and 1 to 3 more");
    std::string out_dir = mksfx_dir_of(output);
    if (stat(out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        problems->push_back(output + ": its directory " + out_dir + " does not exist");
}

// The sums of -v, and its line per file as the file is written.
struct MksfxSums {
    uint64_t files, size, packed;
};

static std::string mksfx_ratio(uint64_t size, uint64_t packed) {
    char text[32];
    double saved = size == 0 ? 0.0 : 100.0 * (static_cast<double>(size) - static_cast<double>(packed)) / size;
    snprintf(text, sizeof text, "%.1f%% smaller", saved);
    return text;
}

static void mksfx_report_entry(void* context, const InputFile& in, int packing_type, uint64_t packed) {
    MksfxSums* sums = static_cast<MksfxSums*>(context);
    sums->files++;
    sums->size += in.size;
    sums->packed += packed;
    say_out("  adding: %-12s %10llu -> %10llu bytes (%s, type %d%s)\n", in.name.c_str(),
            static_cast<unsigned long long>(in.size), static_cast<unsigned long long>(packed),
            mksfx_ratio(in.size, packed).c_str(), packing_type, packing_type <= 2 ? ", stored" : "");
}

// What a pack run reads: the image, and the files or the archive.
struct MksfxReads {
    StubImage image;
    std::string image_path;
    std::vector<InputFile> inputs;
    int archive_fd;                     // -1: files are packed
    uint64_t archive_at, archive_size;  // where the archive lies in its file
    uint64_t total;                     // bytes to pack or to copy
};

// Opens and checks the image and the archive, or checks the files.
static void mksfx_gather(const MksfxOptions& o, MksfxReads* r, std::vector<std::string>* problems,
                         std::vector<std::string>* warnings) {
    const std::string& output = o.args[0];
    r->image.fd = r->archive_fd = -1;
    r->archive_at = r->archive_size = r->total = 0;
    std::string image_problem;
    r->image_path = mksfx_image_path(o, &image_problem);
    if (!r->image_path.empty()) image_problem = stub_open(r->image_path, &r->image);
    if (!image_problem.empty())
        problems->push_back(r->image_path.empty() ? image_problem : r->image_path + ": " + image_problem);
    uint64_t image_size = r->image.fd >= 0 ? r->image.size : 0;
    uint64_t whole = 0;
    if (!o.archive_path.empty()) {
        struct stat st;
        std::string reason;
        r->archive_fd = fileio_open_plain(o.archive_path, &st, &reason);
        if (r->archive_fd < 0) {
            problems->push_back(o.archive_path + ": " + reason);
            return;
        }
        r->archive_size = static_cast<uint64_t>(st.st_size);
        mksfx_check_archive(o.archive_path, r->archive_fd, r->archive_size, &r->archive_at, problems, warnings);
        r->total = r->archive_size - r->archive_at;
        whole = image_size + r->total;
    } else {
        std::vector<std::string> paths(o.args.begin() + 1, o.args.end());
        inputs_check(paths, o.when, ARC_FILE_LIMIT, &r->inputs, problems, warnings);
        // Stored, the data is as large as it can get; stored is what types
        // 1 and 2 write, so their size is known now.
        uint64_t stored = image_size + 2;
        for (const InputFile& f : r->inputs) stored += arc_header_size(o.how.packing_type) + f.size;
        for (const InputFile& f : r->inputs) r->total += f.size;
        if (!o.how.best && (o.how.packing_type == 1 || o.how.packing_type == 2)) whole = stored;
    }
    if (whole > ARC_FILE_LIMIT)
        problems->push_back(output + ": would be " + std::to_string(whole) +
                            " bytes, more than a program file can hold (" + mksfx_limit_text() + ")");
}

static void mksfx_release(MksfxReads* r) {
    stub_close(&r->image);
    if (r->archive_fd >= 0) close(r->archive_fd);
    r->archive_fd = -1;
}

// Writes the program file under a temporary name and renames it into place.
static int mksfx_write(const MksfxOptions& o, MksfxReads* r) {
    const std::string& output = o.args[0];
    std::string self_name = output.substr(output.find_last_of('/') + 1);
    OutputFile out;
    if (!output_create(&out, output, ARC_FILE_LIMIT)) {
        mksfx_release(r);
        return mksfx_fail(output + ": cannot be written: " + strerror(errno));
    }
    Meter meter;
    MksfxSums sums = {0, 0, 0};
    meter_start(&meter, "packing", r->total, r->archive_fd >= 0 ? 1 : packer_passes(o.how), !o.quiet);
    std::string problem;
    stub_write(&r->image, self_name, &out);
    if (r->archive_fd >= 0) {
        if (!mksfx_copy_archive(&out, r->archive_fd, r->archive_at, r->archive_size, &meter) && output_ok(&out))
            problem = o.archive_path + ": cannot be read: " + strerror(errno);
    } else {
        PackerReport report = {mksfx_report_entry, &sums};
        problem = packer_add_all(&out, r->inputs, o.how, &meter, o.verbose ? &report : nullptr);
        output_write(&out, arc_end_marker, sizeof arc_end_marker);
    }
    meter_stop(&meter);
    mksfx_release(r);
    if (problem.empty() && out.over_limit)
        problem = output + ": would grow past " + mksfx_limit_text() + ", the most a program file can hold";
    if (problem.empty() && out.error != 0)
        problem = output + ": cannot be written: " + strerror(out.error);
    if (!problem.empty()) {
        output_discard(&out);
        return mksfx_fail(problem + "; nothing written");
    }
    uint64_t made = out.pos;
    if (!output_commit(&out, output, 0777 & ~fileio_umask())) return mksfx_fail(output + ": cannot be written: " + strerror(errno));
    if (o.verbose)
        say_out("total: %s, %llu -> %llu bytes (%s); %s is %llu bytes\n",
                inspect_count(sums.files, "file", "files").c_str(), static_cast<unsigned long long>(sums.size),
                static_cast<unsigned long long>(sums.packed), mksfx_ratio(sums.size, sums.packed).c_str(),
                output.c_str(), static_cast<unsigned long long>(made));
    return 0;
}

static int mksfx_pack(const MksfxOptions& o) {
    std::vector<std::string> problems, warnings;
    const std::string& output = o.args[0];
    mksfx_check_output_place(output, &problems);
    MksfxReads r;
    mksfx_gather(o, &r, &problems, &warnings);
    mksfx_check_output(output, o.force, mksfx_sources(r.image, r.archive_fd, o.archive_path, r.inputs), &problems);
    mksfx_warn(o, warnings);
    if (!problems.empty()) {
        mksfx_release(&r);
        return mksfx_report(problems);
    }
    return mksfx_write(o, &r);
}

// --list, --test and --extract: 0 when all is well, 1 for a damaged archive
// or entry, 2 when the file cannot be read as an archive at all.
static int mksfx_inspect(const MksfxOptions& o) {
    const std::string& path = o.args[0];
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
        status = inspect_list(&w);
    } else if (o.mode == MODE_TEST) {
        meter_start(&meter, "testing", size - at, 1, !o.quiet);
        status = inspect_test(&w, o.quiet, &meter);
        meter_stop(&meter);
    } else {
        UnpackReplace replace = o.never ? UNPACK_NEVER : o.overwrite || o.force ? UNPACK_REPLACE : UNPACK_KEEP;
        UnpackOptions u = {o.dir_given ? o.dir : ".", replace, o.quiet,
                           std::vector<std::string>(o.args.begin() + 1, o.args.end())};
        std::string problem;
        meter_start(&meter, "unpacking", size - at, 1, !o.quiet);
        status = unpack_archive(&w, u, &meter, &problem);
        meter_stop(&meter);
        if (!problem.empty()) say_err("%s", problem.c_str());
    }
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
    o.quiet = o.verbose = false;
    o.dir_given = o.force = o.overwrite = o.never = false;
    o.offset = -1;
    say_init();
    int status = mksfx_parse(argc, argv, &o);
    if (status >= 0) return say_finish(status);
    std::string contradiction = mksfx_contradiction(o);
    if (!contradiction.empty()) return say_finish(mksfx_usage_error(contradiction));
    fileio_catch_signals();
    return say_finish(o.mode == MODE_PACK ? mksfx_pack(o) : mksfx_inspect(o));
}
