// mksfx: makes a self-extracting program file from an extractor image and
// an archive, either one given whole or one written here from files; lists,
// tests or unpacks the entries of a program file or an archive.
//
// The options are read first and checked against each other; then the
// operands become files (operands.h: trees walked, lists read, patterns
// left out), every input is checked and named (inputs.h, names.h), the
// file already under the program file's name is read (existing.h: what
// is replaced, or with --add kept), and every problem is reported before
// anything is written. The program file is written by blocks (packer.h) under a
// temporary name beside its final one and renamed into place when
// complete (fileio.h), so an error or a signal never leaves a half-written
// program file behind, and memory does not grow with the inputs.
#include <errno.h>
#include <fcntl.h>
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
#include "builder/combined.h"
#include "builder/existing.h"
#include "builder/fileio.h"
#include "builder/inputs.h"
#include "builder/inspect.h"
#include "builder/meter.h"
#include "builder/names.h"
#include "builder/operands.h"
#include "builder/packer.h"
#include "builder/say.h"
#include "builder/stub.h"
#include "builder/unpack.h"
#include "encode/pack.h"

#ifndef MKSFX_VERSION
// The default holds only when the build does not define MKSFX_VERSION itself, for instance with a
// -D option.
#define MKSFX_VERSION "1.0.0"
#endif

// The numbers in this text are written out by hand: the packing types, the widths 9 to 13, the
// most jobs, and the defaults 10 and 12. They have to be kept in step with mksfx_take_value and
// with the values that main sets.
static const char mksfx_usage[] =
    "usage: mksfx [options] PROGRAM.EXE FILE|DIRECTORY|@LIST...\n"
    "       mksfx --add [options] PROGRAM.EXE FILE|DIRECTORY|@LIST...\n"
    "       mksfx [--target T | --stub IMAGE] --archive ARCHIVE PROGRAM.EXE\n"
    "       mksfx --list [--offset N] FILE\n"
    "       mksfx --test [--offset N] [-q] FILE\n"
    "       mksfx --extract [--offset N] [-d DIR] [-o | -n] [-q] FILE [NAME...]\n"
    "\n"
    "Makes PROGRAM.EXE, a program file that extracts the given files (or the\n"
    "entries of an existing ARC archive) into the directory it is run from.\n"
    "A DIRECTORY gives every file under it, in sorted order; the archive holds\n"
    "no directories, so each file is stored under its base name in upper case,\n"
    "which must be an 8.3 name that the target's extractor creates (or one\n"
    "made to fit, with --short-names). @LIST names a file that lists more\n"
    "operands, one a line. A program file for DOS needs an 8.3 name too.\n"
    "\n"
    "options:\n"
    "      --target T         the system the program file runs on: dos (the\n"
    "                         default), linux or windows; the extractor image\n"
    "                         is sfx-dos.exe, sfx or sfx-win.exe beside mksfx;\n"
    "                         all: one file that runs on each of the three\n"
    "                         (on Linux from a shell), dos,windows: on those\n"
    "                         two; none writes the ARC archive alone\n"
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
    "      --short-names      store a file whose name does not fit under a short\n"
    "                         name made from it (Long File Name.text becomes\n"
    "                         LONGFI~1.TEX, then LONGFI~2.TEX, ...), and print\n"
    "                         which file got which name\n"
    "      --exclude PATTERN  leave out the files and directories whose path,\n"
    "                         as given, matches the shell PATTERN (* matches /\n"
    "                         too); may be repeated\n"
    "  -@                     read more operands from standard input, one a line\n"
    "  -u, --add              keep the entries of the existing PROGRAM.EXE,\n"
    "                         replace those of the same names in place and add\n"
    "                         the others at its end; its target stays unless\n"
    "                         --target or --stub is given\n"
    "      --date 'YYYY-MM-DD[ HH:MM[:SS]]'\n"
    "                         date and time of every entry (T may stand for the\n"
    "                         blank; an odd second is taken down to the even\n"
    "                         one), instead of each file's modification time;\n"
    "                         without it, SOURCE_DATE_EPOCH, when set, is the\n"
    "                         date (in UTC)\n"
    "  -a, --archive ARCHIVE  append this ARC archive as it is; of a program\n"
    "                         file of any target, the archive it holds\n"
    "  -q, --quiet            no warnings, no progress, no list of short names;\n"
    "                         with --test and --extract only the entries not\n"
    "                         whole and a summary\n"
    "  -v, --verbose          print each file's packed size and ratio, and a total\n"
    "  -l, --list             list the entries of FILE, a program file or an\n"
    "                         archive, as the program file's -l does: size,\n"
    "                         packed size, ratio, packing type, date and time,\n"
    "                         CRC, name, and the totals\n"
    "      --test             decode every entry of FILE and check its CRC,\n"
    "                         writing nothing (the program file's -t); a name\n"
    "                         its extractor refuses is not whole; exit status 0\n"
    "                         when every entry is whole, 1 otherwise\n"
    "  -x, --extract          unpack FILE without running it: the files its\n"
    "                         extractor writes; exit status 0 when every entry\n"
    "                         was written whole, 1 otherwise; given\n"
    "                         NAMEs, only the entries they match, in any case,\n"
    "                         ? standing for one character and * for any run\n"
    "  -d, --directory DIR    for --extract: unpack into DIR (made with every\n"
    "                         missing level; default: the current directory)\n"
    "  -o, --overwrite        for --extract: replace existing plain files\n"
    "  -n, --no-overwrite     for --extract: never replace a file; the files\n"
    "                         kept do not make the exit status 1\n"
    "  -f, --force            for --extract: as -o; making a program file:\n"
    "                         replace an existing file that is not a program file\n"
    "                         (or, for --target none, an ARC archive)\n"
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

// The order matters: mksfx_inspect uses the mode as an index into its table of note texts, so a
// new mode needs an entry there at the same place.
enum MksfxMode { MODE_PACK, MODE_LIST, MODE_TEST, MODE_EXTRACT };

// Every option as given, for the checks of one against another.
struct MksfxOptions {
    MksfxMode mode;
    // Counts the options rather than the different modes, so --list given twice is refused just
    // like --list with --test.
    int modes_given;
    std::string archive_path;
    // At most one of the two is set once mksfx_contradiction has passed. With both empty,
    // mksfx_target chooses.
    std::string stub, target;
    Packing how;
    // `how` holds defaults from the start, so its values cannot show whether an option was typed.
    // These flags can, and the checks for contradictions go by them.
    bool type_given, width_given, greedy_given, jobs_given;
    // `fixed` is set by --date while the options are read, and may be set later by mksfx_dates
    // from the environment. During the contradiction checks it therefore still means that --date
    // was given.
    InputDate when;
    bool date_rounded;       // --date gave an odd second
    std::string date_text;
    bool add, short_names, stdin_list;
    std::vector<std::string> exclude;
    bool quiet, verbose;
    std::string dir;
    bool dir_given, force, overwrite, never;
    long long offset;  // -1: found from the file
    // The first is the program file, or the file to look into; the rest are files to pack or, with
    // --extract, names to match.
    std::vector<std::string> args;
};

// Returns the exit status for an error, so that a caller can print and leave in one return
// statement.
static int mksfx_fail(const std::string& message) {
    say_err("%s", message.c_str());
    return 2;
}

static int mksfx_usage_error(const std::string& message) {
    say_err_text("mksfx: " + message + "\n(mksfx --help shows the usage)\n");
    return 2;
}

// Takes a whole decimal number from low to high, both included; on failure *value is left as it
// was. With 1 to 32, "8" gives 8, while "8x", "" and "33" are refused.
static bool mksfx_number(const char* text, long long low, long long high, long long* value) {
    char* end = nullptr;
    // strtoll sets errno when the number overflows but does not clear it on success, so an older
    // error would make a good number look bad.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // end == text means that no digit was found, which covers the empty string; *end != 0 means
    // that something follows the number.
    if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
    *value = v;
    return true;
}

// The processors this process may run on, at most PACKER_MAX_JOBS.
static int mksfx_processors() {
    cpu_set_t set;
    // The affinity mask counts the processors this process is allowed, so a run confined to 4 of
    // 16 gets 4 jobs. The count of processors online is used only when the mask cannot be read.
    long n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it does not know, which becomes 1 here; a job count below 1 would have
    // no worker.
    return n < 1 ? 1 : n > PACKER_MAX_JOBS ? PACKER_MAX_JOBS : static_cast<int>(n);
}

static std::string mksfx_limit_text() {
    return std::to_string(static_cast<unsigned long long>(ARC_FILE_LIMIT)) + " bytes";
}

// What is wrong with the option getopt refused: `arg` is the word it was
// in, `letter` the short option, or for a long one the value of an option
// given a value it does not take ("--list=P.EXE"), 0 for an unknown one.
static std::string mksfx_bad_option(const std::string& arg, int letter, const struct option* longs) {
    // A word that does not begin with two dashes was a short option or a group of them, so the
    // letter is named rather than the word.
    if (arg.compare(0, 2, "--") != 0) return std::string("unknown option '-") + static_cast<char>(letter) + "'";
    std::string name = arg.substr(0, arg.find('='));
    // The name was cut at '=', so it is shorter than the word exactly when a value was attached.
    // Together with a known option in `letter`, this is a value given to an option that takes
    // none.
    if (letter != 0 && name.size() < arg.size())
        return "option '" + name + "' takes no value; the file is an operand of its own";
    // The beginning of more than one long option.
    std::string could;
    // Compares the first letters of each long option with the name after its dashes. "--ver" fits
    // both verbose and version and gives "--verbose, --version".
    for (const struct option* l = longs; l->name; l++)
        if (std::string(l->name).compare(0, name.size() - 2, name, 2) == 0)
            could += (could.empty() ? "--" : ", --") + std::string(l->name);
    // A comma is there only when at least two names were joined, which is what makes the beginning
    // ambiguous. Otherwise the option is reported as unknown.
    if (could.find(',') != std::string::npos)
        return "option '" + name + "' is the beginning of " + could + "; give more of it";
    return "unknown option '" + name + "'";
}

// Starting at 256 keeps these values apart from the short options, which getopt_long returns as
// character codes in the same switch.
enum { OPT_TARGET = 256, OPT_DATE, OPT_LIST, OPT_TEST, OPT_OFFSET, OPT_GREEDY, OPT_SHORT_NAMES, OPT_EXCLUDE };

// --target none: the archive alone, no extractor image.
static const char mksfx_no_target[] = "none";

// A value of -t that names a file rather than a packing type: not a
// number, and a file of that name is there or it has a dot or a slash.
static bool mksfx_looks_like_file(const std::string& value) {
    // Digits alone are taken as a number even when a file of that name exists, so "-t 8" always
    // means the type. The empty string ends here too and is refused as a packing type.
    if (value.find_first_not_of("0123456789") == std::string::npos) return false;
    struct stat st;
    // The dot or slash catches a mistyped file name as well: "P.EXE" is taken for a file though
    // none is there, while "ten" without such a file is reported as an unsupported type.
    return stat(value.c_str(), &st) == 0 || value.find_first_of("./") != std::string::npos;
}

// Takes the value of an option that has one; returns what is wrong with it,
// or an empty string.
static std::string mksfx_take_value(int c, const char* arg, MksfxOptions* o) {
    // Values are checked here one by one; how they go together is left to mksfx_contradiction,
    // since the options can come in any order. When an option is repeated the last value counts,
    // except for --exclude, whose patterns add up.
    long long v = 0;
    std::string given = arg;
    switch (c) {
    case 'a': o->archive_path = given; return "";
    case 's': o->stub = given; return "";
    case 'd':
        o->dir = given;
        o->dir_given = true;
        return "";
    case OPT_TARGET: {
        CombinedTargets several;
        // Three kinds of value pass: a single target with an image name, "none", and a
        // combination. The text is stored as typed, and mksfx_gather takes a combination apart
        // again, so `several` serves only for the check.
        if (!stub_image_name(given) && given != mksfx_no_target && !combined_targets(given, &several))
            return "target '" + given + "' is not one of dos, linux, windows, all (dos,windows,linux), dos,windows "
                   "or none";
        o->target = given;
        return "";
    }
    case OPT_EXCLUDE: o->exclude.push_back(given); return "";
    case 't':
        if (mksfx_looks_like_file(given))
            return "-t takes a packing type (1, 2, 8, 9 or 10), not a file; to test " + given + ", give --test " +
                   given + " (what a program file's own -t does)";
        // The range is tested first, so that the cast to int cannot change the number before
        // pack_supported sees it.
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
    case OPT_DATE: {
        int parsed = arc_parse_date(arg, &o->when.date, &o->when.time);
        // Only a date that cannot be read is an error. A rounded one is accepted: 12:30:45 is
        // stored as 12:30:44, and the flag with the typed text lets mksfx_dates warn about it
        // later, when it is known whether -q was given.
        if (parsed == ARC_DATE_BAD) return arc_date_bad_text(given);
        o->when.fixed = true;
        o->date_rounded = parsed == ARC_DATE_ROUNDED;
        o->date_text = given;
        return "";
    }
    default:  // OPT_OFFSET
        // The number goes straight into o->offset. Zero is a valid position, which is why -1 and
        // not 0 stands for an offset that was not given.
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
        {"version", no_argument, nullptr, 'V'},         {"add", no_argument, nullptr, 'u'},
        {"short-names", no_argument, nullptr, OPT_SHORT_NAMES},
        {"exclude", required_argument, nullptr, OPT_EXCLUDE}, {nullptr, 0, nullptr, 0}};
    // Keeps getopt from printing messages of its own; the cases below word them and send them out
    // through say.h.
    opterr = 0;
    int c;
    // The leading ':' makes getopt return ':' for a missing value and '?' for an unknown option,
    // so the two can be told apart. A letter followed by ':' takes a value; this string, the table
    // above and the cases below must agree.
    while ((c = getopt_long(argc, argv, ":a:s:t:w:Bj:qvlxd:fonhVu@", longs, nullptr)) != -1) {
        switch (c) {
        // Help and version act as soon as they are met: "-h --nonsense" prints the help and gives
        // 0, while "--nonsense -h" stops at the first word with 2.
        case 'h': say_out("%s", mksfx_usage); return 0;
        case 'V': say_out("mksfx %s\n", MKSFX_VERSION); return 0;
        case 'a': case 's': case 'd': case OPT_TARGET: case 't': case 'w': case 'j': case OPT_DATE: case OPT_OFFSET:
        case OPT_EXCLUDE: {
            std::string bad = mksfx_take_value(c, optarg, o);
            if (!bad.empty()) return mksfx_usage_error(bad);
            break;
        }
        case 'B': o->how.best = true; break;
        case OPT_GREEDY:
            o->how.parse = PACK_GREEDY;
            o->greedy_given = true;
            break;
        case 'u': o->add = true; break;
        case OPT_SHORT_NAMES: o->short_names = true; break;
        case '@': o->stdin_list = true; break;
        case 'q': o->quiet = true; break;
        case 'v': o->verbose = true; break;
        case 'f': o->force = true; break;
        case 'o': o->overwrite = true; break;
        case 'n': o->never = true; break;
        case 'l':
        case OPT_LIST:
        case OPT_TEST:
        case 'x':
            // A later mode overwrites an earlier one, which does no harm because modes_given above
            // 1 is refused before the mode is used.
            o->mode = c == OPT_LIST || c == 'l' ? MODE_LIST : c == OPT_TEST ? MODE_TEST : MODE_EXTRACT;
            o->modes_given++;
            break;
        case ':':
            return mksfx_usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            return mksfx_usage_error(mksfx_bad_option(argv[optind - 1], optopt, longs));
        }
    }
    // getopt_long has moved the operands behind the options by now, in their given order, so they
    // start at optind wherever they stood on the command line.
    for (int i = optind; i < argc; i++) o->args.push_back(argv[i]);
    return -1;
}

// Options that contradict one another or the mode; empty when they agree.
static std::string mksfx_contradiction(const MksfxOptions& o) {
    // The first contradiction found is the one reported, so the order of the checks decides the
    // message. The checks that count operands come after those on the mode, because the number
    // allowed depends on it.
    if (o.modes_given > 1) return "give only one of --list, --test and --extract";
    if (!o.stub.empty() && !o.target.empty()) return "--stub and --target both choose the extractor image; give one";
    if (o.mode != MODE_PACK) {
        const char* mode = o.mode == MODE_LIST ? "--list" : o.mode == MODE_TEST ? "--test" : "--extract";
        // Pairs each packing option with the name shown for it. A new option that only makes sense
        // for packing needs a line here, or --list, --test and --extract would accept it silently.
        struct { bool given; const char* name; } packing[] = {
            {o.type_given, "-t"}, {o.width_given, "-w"}, {o.how.best, "-B"},
            {o.greedy_given, "--greedy"}, {o.jobs_given, "-j"},
            {o.when.fixed, "--date"}, {!o.archive_path.empty(), "--archive"}, {o.add, "--add"},
            {o.short_names, "--short-names"}, {!o.exclude.empty(), "--exclude"}, {o.stdin_list, "-@"}};
        for (const auto& p : packing)
            if (p.given) return std::string(p.name) + " makes a program file; it has no place with " + mode;
        if (o.verbose) return std::string("-v tells what packing did; it has no place with ") + mode;
        // These options concern files being written, which --list and --test do not do. -f is
        // worded apart because it also has a meaning when a program file is made.
        if (o.mode != MODE_EXTRACT && (o.dir_given || o.force || o.overwrite || o.never))
            return o.dir_given ? "-d goes with --extract only"
                   : o.force   ? "-f goes with --extract or with making a program file only"
                               : std::string(o.overwrite ? "-o" : "-n") + " goes with --extract only";
        // -o and -f mean the same for --extract, so either of them contradicts -n.
        if (o.never && (o.overwrite || o.force))
            return std::string(o.overwrite ? "-o" : "-f") + " replaces existing files and -n never does; give one";
        if (o.args.empty()) return std::string("no file given for ") + mode;
        // With --extract further operands are names to match, so only --list and --test are held
        // to one.
        if (o.args.size() > 1 && o.mode != MODE_EXTRACT)
            return std::string(mode) + " takes one file; '" + o.args[1] + "' is one too many";
        return "";
    }
    if (o.quiet && o.verbose) return "-q and -v ask for less and for more; give one";
    if (o.dir_given) return "-d goes with --extract only";
    if (o.overwrite || o.never)
        return std::string(o.overwrite ? "-o" : "-n") +
               " goes with --extract only (making a program file, -f replaces an existing file)";
    // Any value from 0 up was typed by the user, since main sets -1.
    if (o.offset >= 0) return "--offset goes with --list, --test and --extract only";
    if (o.args.empty()) return o.archive_path.empty() ? "no program file and no files given" : "no program file given";
    // With -@ the program file alone is enough, as the files come from standard input. Whether
    // that list gives any is found out in mksfx_gather_files.
    if (o.archive_path.empty() && o.args.size() == 1 && !o.stdin_list)
        return "no files given to pack into " + o.args[0];
    if (!o.archive_path.empty() && o.args.size() > 1)
        return "--archive makes a program file of that archive alone; '" + o.args[1] + "' is one too many";
    if (!o.archive_path.empty()) {
        if (o.add || o.short_names || !o.exclude.empty() || o.stdin_list)
            return "--add, --short-names, --exclude and -@ go with files to pack; --archive appends an archive as it is";
        // The archive is copied byte for byte, so options about packing or dates could not take
        // effect; they are refused rather than ignored.
        if (o.type_given || o.width_given || o.how.best || o.greedy_given || o.jobs_given || o.when.fixed ||
            o.verbose)
            return "--archive appends the archive as it is; -t, -w, -B, --greedy, -j, --date and -v have no "
                   "effect on it";
        return "";
    }
    if (o.how.best && o.type_given) return "-B tries every packing type; it does not go with -t";
    // The default type is 10, so "-w 11" by itself is refused and needs "-t 8" beside it. With -B
    // the width is allowed, because -B does not settle on one packing type beforehand.
    if (o.width_given && !o.how.best && o.how.packing_type != 8)
        return "-w sets the code width of packing type 8; packing type " +
               std::to_string(o.how.packing_type) + " has none";
    // Types 1 and 2 store the data without LZW, so there is no cut to choose.
    if (o.greedy_given && !o.how.best && (o.how.packing_type == 1 || o.how.packing_type == 2))
        return "--greedy chooses how the LZW packings cut their input; packing type " +
               std::to_string(o.how.packing_type) + " stores it";
    return "";
}

// "P.EXE" gives ".", "out/P.EXE" gives "out" and "/P.EXE" gives "/"; without the special case for
// the root the last one would give an empty string.
static std::string mksfx_dir_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The image to write for the target (pack modes); empty for a bare
// archive, or with a problem when there is none.
static std::string mksfx_image_path(const MksfxOptions& o, const std::string& target, std::string* problem) {
    // An image given with --stub is taken without a check here; stub_open does that afterwards. An
    // empty result with *problem untouched means that no image is wanted, not that one is missing.
    if (!o.stub.empty()) return o.stub;
    if (target == mksfx_no_target) return "";
    const char* name = stub_image_name(target);
    std::string looked;
    std::string path = stub_find_image(name, &looked);
    if (path.empty())
        *problem = std::string("no extractor image for target ") + target + ": " + name + " is neither at " +
                   looked + " (build it, or give --stub IMAGE)";
    return path;
}

static void mksfx_warn(const MksfxOptions& o, const std::vector<std::string>& warnings) {
    // -q silences warnings only. Problems go through mksfx_report, which does not look at it.
    if (o.quiet) return;
    for (const std::string& w : warnings) say_err("warning: %s", w.c_str());
}

// The problems, the rule that the names broke (said once), and the count.
static int mksfx_report(const std::vector<std::string>& problems, const std::string& rule) {
    for (const std::string& line : input_rules_report(problems, rule)) say_err("%s", line.c_str());
    return 2;
}

// A file read for the program file, by device and inode.
struct MksfxSource {
    // Shown in the message only. The comparison goes by device and inode, so a second spelling of
    // a path, a link or another hard link to the same file is recognized too.
    std::string path;
    dev_t dev;
    ino_t ino;
};

// The image, the archive (when open) and the inputs; an entry kept from
// the program file itself is not read from an input.
static std::vector<MksfxSource> mksfx_sources(const StubImage& image, const CombinedImages& images, int archive_fd,
                                              const std::string& archive_path, const std::vector<InputFile>& inputs) {
    std::vector<MksfxSource> sources;
    struct stat st;
    // An image or archive that was not opened has the descriptor -1 and is left out, so this can
    // be called even after problems were found.
    if (image.fd >= 0 && fstat(image.fd, &st) == 0) sources.push_back({image.path, st.st_dev, st.st_ino});
    // The three vectors run in parallel, one element for each image of a combined file.
    for (size_t i = 0; i < images.devs.size(); i++) sources.push_back({images.paths[i], images.devs[i], images.inos[i]});
    if (archive_fd >= 0 && fstat(archive_fd, &st) == 0) sources.push_back({archive_path, st.st_dev, st.st_ino});
    for (const InputFile& f : inputs)
        if (f.kept_fd < 0) sources.push_back({f.path, f.dev, f.ino});
    return sources;
}

// An existing file is replaced only when it is not one of the files read
// for it, and when it is a program file (for --target none, or a whole
// archive), or -f says so: a typo in the command line must not cost a
// file. What --add keeps is checked where its entries are read.
static void mksfx_check_output(const std::string& output, const MksfxOptions& o, bool bare, const ExistingFile& e,
                               const std::vector<MksfxSource>& sources, std::vector<std::string>* problems) {
    if (!e.present) return;
    // This comes before the look at -f, so -f cannot override it: an input stays protected even
    // when replacing was asked for. One match is enough, and the function leaves with a single
    // problem.
    for (const MksfxSource& s : sources) {
        if (s.dev == e.dev && s.ino == e.ino) {
            problems->push_back(output + ": is " + (s.path == output ? "also" : "the same file as") + " the input " +
                                s.path + "; a program file is never written over one of its inputs");
            return;
        }
    }
    // --add is let through whatever the file is, as mksfx_gather_files has already reported a file
    // whose entries cannot be kept.
    if (o.force || o.add || existing_is_program_file(e)) return;
    // For an archive written alone, an existing archive is the same kind of file and may be
    // replaced, provided that it could be read without a problem.
    if (bare && e.info.kind == LOCATE_ARCHIVE && e.problem.empty()) return;
    problems->push_back(output + ": exists and is not a program file; not replaced (-f replaces it)");
}

// Appends the given archive as it is: the file from `at` to its end.
static bool mksfx_copy_archive(OutputFile* out, int fd, uint64_t at, uint64_t size, Meter* meter) {
    std::vector<unsigned char> buf(1 << 18);
    // output_ok turns false once a write has failed or the limit is passed, so the rest of a large
    // archive is not read for nothing.
    while (at < size && output_ok(out)) {
        long k = fileio_pread(fd, buf.data(), buf.size(), at);
        if (k <= 0) {
            // A read of 0 bytes before `size` means that the file has become shorter. That sets no
            // errno, so EIO is put there for the caller, which prints strerror.
            if (k == 0) errno = EIO;
            return false;
        }
        output_write(out, buf.data(), static_cast<size_t>(k));
        meter_add(meter, static_cast<uint64_t>(k));
        // The step is what was read, not the buffer size, so a short read is simply continued from
        // where it stopped.
        at += static_cast<uint64_t>(k);
    }
    return output_ok(out);
}

// The program file's own checks, one problem each: what is there under its
// name, the name itself for the target (a bare archive takes any), its
// directory.
static void mksfx_check_output_place(const std::string& output, NamesTarget target, bool bare,
                                     std::vector<std::string>* problems, std::vector<std::string>* warnings) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    std::string self_name = output.substr(output.find_last_of('/') + 1);
    struct stat st;
    // A directory or device under that name ends the checks at once, since the remarks on the name
    // would add nothing. A path where nothing exists yet passes on.
    if (stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        problems->push_back(output + ": exists and is not a plain file; not replaced");
        return;
    }
    // The name is empty when the path ends in a slash, as in "new/". An existing directory was
    // caught above, so this is one that is not there.
    if (self_name.empty()) {
        problems->push_back(output + ": names a directory; the program file needs a name of its own");
        return;
    }
    // A name that breaks the target's rules is a problem and stops the run; a note on the name is
    // only a warning. With `bare` no system runs the file, so neither is asked for.
    std::string why = bare ? "" : names_self_problem(self_name, target);
    if (!why.empty()) problems->push_back(output + ": " + why);
    std::string note = bare ? "" : names_self_note(self_name, target);
    if (!note.empty()) warnings->push_back(output + ": " + note);
    std::string out_dir = mksfx_dir_of(output);
    // The temporary file is made beside the final one, so a missing directory would otherwise be
    // noticed only once writing starts.
    if (stat(out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        problems->push_back(output + ": its directory " + out_dir + " does not exist");
}

// The sums of -v, and its line per file as the file is written.
struct MksfxSums {
    // Entries kept by --add are not counted in these sums, so the total describes the files packed
    // in this run.
    uint64_t files, size, packed;
};

static std::string mksfx_ratio(uint64_t size, uint64_t packed) {
    char text[32];
    // 1000 bytes packed to 250 give "75.0% smaller". An empty file is set to 0.0, as the division
    // would have no meaning.
    double saved = size == 0 ? 0.0 : 100.0 * (static_cast<double>(size) - static_cast<double>(packed)) / size;
    snprintf(text, sizeof text, "%.1f%% smaller", saved);
    return text;
}

static void mksfx_report_entry(void* context, const InputFile& in, int packing_type, uint64_t packed) {
    // A packing type below 0 marks an entry that was copied from the existing file. It returns
    // before the sums are touched.
    if (packing_type < 0) {
        say_out("  keeping: %-12s %10llu bytes, as it was\n", in.name.c_str(), static_cast<unsigned long long>(packed));
        return;
    }
    // The context is the MksfxSums that mksfx_write put into the report, handed back through an
    // untyped pointer; the two places must agree on the type.
    MksfxSums* sums = static_cast<MksfxSums*>(context);
    sums->files++;
    sums->size += in.size;
    sums->packed += packed;
    say_out("  adding: %-12s %10llu -> %10llu bytes (%s, type %d%s)\n", in.name.c_str(),
            static_cast<unsigned long long>(in.size), static_cast<unsigned long long>(packed),
            mksfx_ratio(in.size, packed).c_str(), packing_type, packing_type <= 2 ? ", stored" : "");
}

// What a pack run reads: the image, the file under the program file's
// name, and the files or the archive.
struct MksfxReads {
    std::string target;                 // as --target names it; empty with --stub
    bool combined;                      // a program file for several systems, of these images:
    CombinedImages images;
    NamesTarget names;                  // whose rules the stored names meet
    bool bare;                          // the archive alone, no image
    StubImage image;
    std::string image_path;
    ExistingFile existing;
    std::vector<InputFile> inputs;      // with --add, the kept entries among them
    ExistingMerge merge;
    std::vector<std::string> mapped;    // the short names given
    std::string rule;                   // the names' rule, when names broke it
    std::vector<std::string> notes;     // said unless -q, before writing
    int archive_fd;                     // -1: files are packed
    uint64_t archive_at, archive_size;  // where the archive lies in its file
    uint64_t total;                     // bytes to pack or to copy
};

// The target: as --target says, else the image's of --stub, else with
// --add the file's added to, else DOS.
static std::string mksfx_target(const MksfxOptions& o, const ExistingFile& e) {
    // The empty string says that the image itself decides. Its kind is known only after stub_open,
    // and mksfx_names_target then reads it from there.
    if (!o.stub.empty()) return "";
    if (!o.target.empty()) return o.target;
    // The file's own target is used only when the file was read without a problem and has one that
    // can be named; in other cases the choice falls through to DOS.
    if (o.add && e.present && e.problem.empty() && existing_target(e)) return existing_target(e);
    return "dos";
}

static NamesTarget mksfx_names_target(const std::string& target, const StubImage& image) {
    std::string t = target;
    if (t.empty()) t = image.kind == LOCATE_DOS ? "dos" : image.kind == LOCATE_LINUX ? "linux"
                       : image.kind == LOCATE_WINDOWS ? "windows" : mksfx_no_target;
    // Whatever is not exactly one of the three systems ends at NAMES_BARE. That includes "none"
    // and combinations such as "dos,windows".
    return t == "dos" ? NAMES_DOS : t == "linux" ? NAMES_LINUX : t == "windows" ? NAMES_WINDOWS : NAMES_BARE;
}

// The operands after the program file, with those of every @LIST and, with
// -@, of standard input read in.
static std::vector<std::string> mksfx_operands(const MksfxOptions& o, std::vector<std::string>* problems) {
    std::vector<std::string> operands;
    // Starts at 1 because args[0] is the program file, so a program file whose name begins with
    // '@' is not read as a list.
    for (size_t i = 1; i < o.args.size(); i++) {
        const std::string& a = o.args[i];
        // A lone "@" is too short to name a list and is taken as a file. "./@files" begins with a
        // dot and is therefore a file as well.
        if (a.size() < 2 || a[0] != '@') {
            operands.push_back(a);
            continue;
        }
        std::string list = a.substr(1), reason;
        int fd = open(list.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            problems->push_back(list + ": " + (errno == ENOENT ? "not found" : strerror(errno)) +
                                " (a list of files after @; ./" + a + " names a file)");
            continue;
        }
        // The list's lines are appended where the @LIST stood, so the order of the command line is
        // kept. A list that fails is reported and the rest are still read, so one run shows
        // several problems.
        if (!operands_read_list(fd, &operands, &reason)) problems->push_back(list + ": " + reason);
        close(fd);
    }
    std::string reason;
    // Standard input is read last, so its operands come after those of the command line wherever
    // -@ was given.
    if (o.stdin_list && !operands_read_list(0, &operands, &reason))
        problems->push_back("standard input: " + reason);
    return operands;
}

// The files to pack: the operands walked and checked, their names given,
// and with --add the entries of the file added to around them.
static void mksfx_gather_files(const MksfxOptions& o, MksfxReads* r, std::vector<std::string>* problems,
                               std::vector<std::string>* warnings) {
    const std::string& output = o.args[0];
    std::vector<std::string> operands = mksfx_operands(o, problems);
    Operands found;
    // Only the device and inode are filled in; the other fields hold nothing, so operands_expand
    // may go by these two alone. Without an existing file they have no meaning, and a null pointer
    // is passed instead.
    struct stat self;
    self.st_dev = r->existing.dev;
    self.st_ino = r->existing.ino;
    operands_expand(operands, o.exclude, r->existing.present ? &self : nullptr, &found);
    problems->insert(problems->end(), found.problems.begin(), found.problems.end());
    warnings->insert(warnings->end(), found.warnings.begin(), found.warnings.end());
    if (found.subdirectories > 0) warnings->push_back(input_rules_flat_warning(found.subdirectories));
    if (o.verbose)
        for (const std::string& path : found.excluded) say_out("  left out: %s\n", path.c_str());
    InputsChecked checked;
    // The values are given by position and must follow the order of the fields in InputRules.
    InputRules rules = {o.when, ARC_FILE_LIMIT, r->names, o.short_names};
    inputs_check(found.files, rules, &checked);
    problems->insert(problems->end(), checked.problems.begin(), checked.problems.end());
    warnings->insert(warnings->end(), checked.warnings.begin(), checked.warnings.end());
    r->mapped = checked.mapped;
    r->rule = checked.rule;
    // Said only when nothing else is wrong. If a path was not found, that problem already explains
    // why there are no files. When --exclude removed everything, the message says so and counts
    // the paths.
    if (found.files.empty() && problems->empty())
        problems->push_back(found.excluded.empty() ? "no files to pack into " + output
                                                   : "no files to pack into " + output + ": --exclude left out " +
                                                         inspect_count(found.excluded.size(), "path", "paths"));
    r->inputs = checked.inputs;
    if (!o.add) return;
    if (!r->existing.present) {
        // With --add a missing program file is no error: the run goes on as if --add were not
        // given, and this note tells the user in case the name was mistyped.
        r->notes.push_back(output + ": not there yet; made of the files given alone");
        return;
    }
    // Existing entries that cannot be read in full stop the run, since merging would drop them
    // from the new file.
    if (!r->existing.problem.empty()) {
        problems->push_back(output + ": " + r->existing.problem +
                            "; --add keeps the entries of a whole program file or archive only");
        return;
    }
    warnings->insert(warnings->end(), r->existing.warnings.begin(), r->existing.warnings.end());
    // The merge puts kept entries and checked files into one list, and from here on kept_fd tells
    // the two apart. The counts in r->merge serve the messages at the end.
    r->inputs = existing_merge(r->existing, output, checked.inputs, r->names, &r->merge, warnings);
}

// Opens and checks the image and the archive, or checks the files.
static void mksfx_gather(const MksfxOptions& o, MksfxReads* r, std::vector<std::string>* problems,
                         std::vector<std::string>* warnings) {
    const std::string& output = o.args[0];
    // Both descriptors are set to -1 before anything can fail, because mksfx_release and
    // mksfx_sources are called even after problems and tell an open descriptor by its value.
    r->image.fd = r->archive_fd = -1;
    r->image.kind = LOCATE_UNKNOWN;
    r->archive_at = r->archive_size = r->total = 0;
    r->merge = ExistingMerge{0, 0, 0};
    // The existing file is read first because with --add it can decide the target, and the target
    // decides the image and the rules for names.
    existing_examine(output, &r->existing);
    r->target = mksfx_target(o, r->existing);
    r->bare = r->target == mksfx_no_target;
    std::string image_problem;
    CombinedTargets several;
    r->combined = combined_targets(r->target, &several);
    if (r->combined) {
        // Every image, then whether they fit one file; its entries are
        // named as every extractor takes them, the file itself as DOS does.
        std::vector<std::string> paths;
        for (const std::string& t : combined_target_names(several)) {
            paths.push_back(mksfx_image_path(o, t, &image_problem));
            // Stops at the first missing image, as a combined file cannot be made without it;
            // combined_open_images then is not called with an incomplete list.
            if (!image_problem.empty()) break;
        }
        if (image_problem.empty()) image_problem = combined_open_images(several, paths, &r->images);
        if (!image_problem.empty()) problems->push_back(image_problem);
    } else {
        r->image_path = mksfx_image_path(o, r->target, &image_problem);
        if (!r->image_path.empty()) image_problem = stub_open(r->image_path, &r->image);
        if (!image_problem.empty())
            problems->push_back(r->image_path.empty() ? image_problem : r->image_path + ": " + image_problem);
    }
    // Has to come after stub_open: with --stub the target is empty and the rules for names follow
    // from image.kind, which is unknown until the image has been opened.
    r->names = mksfx_names_target(r->target, r->image);
    mksfx_check_output_place(output, r->combined ? NAMES_DOS : r->names, r->bare, problems, warnings);
    // The number of bytes in front of the archive. It is 0 for a bare archive and also when the
    // image failed to open, where a problem has already been recorded.
    uint64_t image_size = r->combined && image_problem.empty() ? r->images.layout.archive_at
                          : r->image.fd >= 0                  ? r->image.size
                                                              : 0;
    // Stays 0 when the final size cannot be told beforehand, and then the check below passes.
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
        std::vector<ArcReadEntry> entries;
        // Sets archive_at, which is above 0 when the archive is taken out of a program file. Only
        // the bytes from there on are copied and counted.
        existing_check_archive(o.archive_path, r->archive_fd, r->archive_size, &r->archive_at, &entries, problems,
                               warnings);
        existing_name_warnings(o.archive_path, entries, r->names, warnings);
        r->total = r->archive_size - r->archive_at;
        whole = image_size + r->total;
    } else {
        mksfx_gather_files(o, r, problems, warnings);
        // Stored, the data is as large as it can get; stored is what types
        // 1 and 2 write, so their size is known now.
        uint64_t stored = image_size + 2;
        // A kept entry counts with its size as it lies in the file, a file to pack with a new
        // header plus its data.
        for (const InputFile& f : r->inputs)
            stored += f.kept_fd >= 0 ? f.kept_size : arc_header_size(o.how.packing_type) + f.size;
        // The total is for the meter, so it leaves out the image and the new headers, which are
        // not part of the work it measures.
        for (const InputFile& f : r->inputs) r->total += f.kept_fd >= 0 ? f.kept_size : f.size;
        // Only for types 1 and 2 is the sum exact. For the others it would be too high and could
        // refuse files that fit once packed, so mksfx_write finds out through over_limit.
        if (!o.how.best && (o.how.packing_type == 1 || o.how.packing_type == 2)) whole = stored;
    }
    if (whole > ARC_FILE_LIMIT)
        problems->push_back(output + ": would be " + std::to_string(whole) +
                            " bytes, more than a program file can hold (" + mksfx_limit_text() + ")");
    // Made ready here but printed by mksfx_pack, and only when no problem was found, so it is not
    // announced when nothing gets replaced.
    if (!o.add && r->existing.present)
        r->notes.push_back("replacing " + output + ", " + existing_summary(r->existing));
}

// Closes what mksfx_gather opened. mksfx_pack calls it when there are problems; otherwise
// mksfx_write does, once on either of its paths.
static void mksfx_release(MksfxReads* r) {
    stub_close(&r->image);
    existing_close(&r->existing);
    if (r->archive_fd >= 0) close(r->archive_fd);
    r->archive_fd = -1;
}

// Writes the program file under a temporary name and renames it into place.
static int mksfx_write(const MksfxOptions& o, MksfxReads* r) {
    const std::string& output = o.args[0];
    std::string self_name = names_self_stored(output.substr(output.find_last_of('/') + 1));
    OutputFile out;
    // The limit is handed over here, so a file that grows past it is noticed during the writing,
    // even when its size could not be told before.
    if (!output_create(&out, output, ARC_FILE_LIMIT)) {
        mksfx_release(r);
        return mksfx_fail(output + ": cannot be written: " + strerror(errno));
    }
    Meter meter;
    MksfxSums sums = {0, 0, 0};
    // Copying reads the archive once. Packing can read each file several times, so the work is
    // divided by the number of passes: with 3 passes, 300 bytes of work show as 100 bytes of
    // input.
    meter_start(&meter, "packing", r->total, r->archive_fd >= 0 ? 1 : candidates_passes(o.how), !o.quiet);
    std::string problem;
    // The image goes first because the archive has to follow it directly. For a bare archive
    // neither branch runs, and the file starts with its first header.
    if (r->combined) {
        std::vector<unsigned char> head = combined_head(r->images, self_name);
        output_write(&out, head.data(), head.size());
    } else if (!r->bare) {
        stub_write(&r->image, self_name, &out);
    }
    if (r->archive_fd >= 0) {
        // A false result while the output is still good means that reading failed, and errno
        // belongs to that read. A failed write is left to the checks below, which name the output
        // instead.
        if (!mksfx_copy_archive(&out, r->archive_fd, r->archive_at, r->archive_size, &meter) && output_ok(&out))
            problem = o.archive_path + ": cannot be read: " + strerror(errno);
    } else {
        PackerReport report = {mksfx_report_entry, &sums};
        // The report is passed only with -v; a null pointer means no line per file.
        problem = packer_add_all(&out, r->inputs, o.how, &meter, o.verbose ? &report : nullptr);
        // Closes the list of entries. The copied archive above gets none added, as it is taken
        // over as it is.
        output_write(&out, arc_end_marker, sizeof arc_end_marker);
    }
    meter_stop(&meter);
    // Kept entries are read from the existing file while packing runs, so its descriptor can be
    // closed only now.
    mksfx_release(r);
    // The first cause found is the one shown: a problem with an input comes before the limit, and
    // the limit before a write error.
    if (problem.empty() && out.over_limit)
        problem = output + ": would grow past " + mksfx_limit_text() + ", the most a program file can hold";
    if (problem.empty() && out.error != 0)
        problem = output + ": cannot be written: " + strerror(out.error);
    // The temporary file is thrown away, and a program file already there under the final name
    // stays as it was.
    if (!problem.empty()) {
        output_discard(&out);
        return mksfx_fail(problem + "; nothing written");
    }
    uint64_t made = out.pos;
    // The file gets the permissions any new program would have: a umask of 022 gives 0755. The
    // rename inside output_commit is the moment when the old file is replaced, so everything that
    // could fail comes before it.
    if (!output_commit(&out, output, 0777 & ~fileio_umask())) return mksfx_fail(output + ": cannot be written: " + strerror(errno));
    if (o.verbose)
        say_out("total: %s, %llu -> %llu bytes (%s); %s is %llu bytes\n",
                inspect_count(sums.files, "file", "files").c_str(), static_cast<unsigned long long>(sums.size),
                static_cast<unsigned long long>(sums.packed), mksfx_ratio(sums.size, sums.packed).c_str(),
                output.c_str(), static_cast<unsigned long long>(made));
    // Goes to standard error, unlike the totals of -v, and is left out when --add found no file to
    // add to.
    if (o.add && r->existing.present && !o.quiet)
        say_err("%s: %s kept, %zu replaced, %zu added", output.c_str(),
                inspect_count(r->merge.kept, "entry", "entries").c_str(), r->merge.replaced, r->merge.added);
    return 0;
}

// The one date of every entry: that of --date (an odd second taken down,
// with a warning), else SOURCE_DATE_EPOCH's when it is set, taken as UTC so
// that every machine makes the same bytes, else none (each file's own).
// Returns false when SOURCE_DATE_EPOCH is not a number.
static bool mksfx_dates(MksfxOptions* o, std::vector<std::string>* problems, std::vector<std::string>* warnings) {
    // --date comes before the environment; the variable is not even read then, so a bad value in
    // it does no harm.
    if (o->when.fixed) {
        if (o->date_rounded)
            warnings->push_back(arc_date_rounded_text(o->date_text, o->when.date, o->when.time));
        return true;
    }
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    // A variable set to the empty string counts as not set. With --archive no entry gets a new
    // date, so the variable is ignored and cannot cause an error.
    if (!epoch || !*epoch || !o->archive_path.empty()) return true;
    time_t t;
    if (!arc_parse_epoch(epoch, &t)) {
        problems->push_back(std::string("SOURCE_DATE_EPOCH '") + epoch +
                            "' is not a number of seconds since 1970-01-01 00:00:00 UTC");
        return false;
    }
    // `range` is below 0 for a time before 1980 and above 0 for one after 2107. Date and time are
    // used in those cases too, and the warning shows what they became.
    int range = arc_dos_time(t, true, &o->when.date, &o->when.time);
    o->when.fixed = true;
    if (range != 0)
        warnings->push_back(std::string("SOURCE_DATE_EPOCH ") + epoch + " lies " +
                            (range < 0 ? "before 1980" : "after 2107") + "; every entry is dated " +
                            arc_format_date(o->when.date, o->when.time));
    return true;
}

// Takes its own copy of the options, because mksfx_dates may write the date into them.
static int mksfx_pack(MksfxOptions o) {
    std::vector<std::string> problems, warnings;
    if (!mksfx_dates(&o, &problems, &warnings)) return mksfx_report(problems, "");
    const std::string& output = o.args[0];
    MksfxReads r;
    mksfx_gather(o, &r, &problems, &warnings);
    // Follows mksfx_gather because the comparison needs the device and inode of every file that
    // was opened or checked there.
    mksfx_check_output(output, o, r.bare, r.existing,
                       mksfx_sources(r.image, r.images, r.archive_fd, o.archive_path, r.inputs), &problems);
    // Warnings are printed before the problems are looked at, so they appear even when the run
    // stops right after.
    mksfx_warn(o, warnings);
    // The last point before anything is written: past this line mksfx_write creates the temporary
    // file.
    if (!problems.empty()) {
        mksfx_release(&r);
        return mksfx_report(problems, r.rule);
    }
    if (!o.quiet) {
        for (const std::string& m : r.mapped) say_out("%s\n", m.c_str());
        if (!r.mapped.empty())
            say_out("short names: %zu of %s\n", r.mapped.size(),
                    inspect_count(r.inputs.size() - r.merge.kept, "file", "files").c_str());
        for (const std::string& n : r.notes) say_err("%s", n.c_str());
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
    LocateInfo info;
    // With --offset the file is not examined, so the info stays zeroed, with the kind of a bare
    // archive. inspect_image_notes then returns no note about an image.
    memset(&info, 0, sizeof info);
    info.kind = LOCATE_ARCHIVE;
    if (o.offset >= 0) {
        unsigned char b = 0;
        // The position is held against the size before the read. An ARC header begins with the
        // byte 0x1A, so anything else there is refused at once instead of being reported as a
        // damaged archive.
        if (static_cast<uint64_t>(o.offset) >= size ||
            fileio_pread(fd, &b, 1, static_cast<uint64_t>(o.offset)) != 1 || b != 0x1A) {
            close(fd);
            return mksfx_fail(path + ": no archive at offset " + std::to_string(o.offset));
        }
        at = static_cast<uint64_t>(o.offset);
    } else {
        std::string problem = inspect_find_archive(fd, size, &at, &info);
        if (!problem.empty()) {
            close(fd);
            return mksfx_fail(path + ": " + problem + " (--offset N reads an archive at byte N)");
        }
    }
    // What the file is when it holds several images, which each say
    // whether they are genuine.
    if (locate_is_several(info.kind)) say_out("a %s\n", locate_kind_text(info.kind));
    // Indexed by o.mode, in the order of MksfxMode. The first text is empty because MODE_PACK does
    // not come here.
    static const char* const qualified[] = {"", "this listing", "this test", "what was unpacked"};
    for (const std::string& note : inspect_image_notes(fd, info, qualified[o.mode])) say_out("%s\n", note.c_str());
    InspectWalk w;
    inspect_walk_begin(&w, fd, size, at, info, path);
    Meter meter;
    int status;
    // Listing runs without a meter, which is started only on the two paths that decode entries;
    // `meter` stays untouched here and must not be stopped.
    if (o.mode == MODE_LIST) {
        status = inspect_list(&w);
    } else if (o.mode == MODE_TEST) {
        meter_start(&meter, "testing", size - at, 1, !o.quiet);
        status = inspect_test(&w, o.quiet, &meter);
        meter_stop(&meter);
    } else {
        // Without any of the three options the value is UNPACK_KEEP, which is distinct from the
        // UNPACK_NEVER of -n. Since -n with -o or -f was refused earlier, the order of the tests
        // hides nothing.
        UnpackReplace replace = o.never ? UNPACK_NEVER : o.overwrite || o.force ? UNPACK_REPLACE : UNPACK_KEEP;
        UnpackOptions u = {o.dir_given ? o.dir : ".", replace, o.quiet,
                           std::vector<std::string>(o.args.begin() + 1, o.args.end())};
        std::string problem;
        meter_start(&meter, "unpacking", size - at, 1, !o.quiet);
        status = unpack_archive(&w, u, &meter, &problem);
        meter_stop(&meter);
        // Printed after meter_stop has cleared the progress line. The status comes from
        // unpack_archive and is not changed by the message.
        if (!problem.empty()) say_err("%s", problem.c_str());
    }
    // Comes after meter_stop, since the meter's thread may read the position of this descriptor
    // for as long as it runs.
    close(fd);
    return status;
}

int main(int argc, char** argv) {
    MksfxOptions o;
    o.mode = MODE_PACK;
    o.modes_given = 0;
    // By position: packing type 10, width limit 12, not every way, the look-ahead cut, and one job
    // for each processor. The usage text names the same defaults.
    o.how = Packing{10, 12, false, PACK_AHEAD, mksfx_processors()};
    o.type_given = o.width_given = o.greedy_given = o.jobs_given = false;
    o.when = InputDate{false, 0, 0};
    o.date_rounded = false;
    o.add = o.short_names = o.stdin_list = false;
    o.quiet = o.verbose = false;
    o.dir_given = o.force = o.overwrite = o.never = false;
    o.offset = -1;
    say_init();
    int status = mksfx_parse(argc, argv, &o);
    // Any status from 0 up means that the run is over, as after --help or a bad option; -1 means
    // go on.
    if (status >= 0) return say_finish(status);
    std::string contradiction = mksfx_contradiction(o);
    if (!contradiction.empty()) return say_finish(mksfx_usage_error(contradiction));
    // Set up before any work, so that a signal arriving while the temporary file exists finds the
    // handler in place.
    fileio_catch_signals();
    // Each way out of main passes through say_finish, which gets the status and returns the one to
    // exit with. A new return must do the same.
    return say_finish(o.mode == MODE_PACK ? mksfx_pack(o) : mksfx_inspect(o));
}
