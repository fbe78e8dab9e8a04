// Program files and directories that a run must withstand, each with what
// the extractor of every target has to make of it: entries named like a
// device or like the program itself, files that are more than they seem (a
// hard link, a set-user-ID file), program files beyond 4 GiB, a program
// file renamed, started from elsewhere, through PATH or a link, and
// command lines good and bad. One table, taken up by each target's runner:
// `run_linux_hostile` here, the DOSBox one in test_hostile.cpp and the Wine
// one in tests/wine.cpp; `mksfx --extract` takes up the rows that say what
// it must do (`unpack`), by `run_unpack_hostile`, and `mksfx --list` and
// `--test` those that say what they show.
//
// A row says where it runs (`targets`); a target that cannot show a case
// (DOS has no links and no files over 4 GiB) leaves it out, as the README
// says. Its `outcome` holds for every target it runs on, console newlines
// read as CR LF under DOS and Windows and the console as a log gets it
// (as_log) on Linux and Windows, unless `differs` gives a target another
// one. To add a row, append it to `hostile_cases()`; every runner
// takes it up. A row runs in a directory of its own; the program files are
// made from each target's extractor image.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/target_cases.h"

enum : unsigned { ON_LINUX = 1, ON_DOS = 2, ON_WINDOWS = 4, ON_EVERY = 7 };

struct HostileOutcome {
    int status;
    std::string console;  // standard output, newline as "\n"
    FileSet files;        // afterwards: every file of the directory and of its
                          // subdirectories ("SUB/NAME", "A/B/NAME") but the program
                          // files, anything else than a plain file as "(not a plain file)"
    std::string error;    // when given, the first line of standard error, where
                          // the runner sees it
};

struct HostileProgram {
    std::string place;  // in the row's directory: "PROG.EXE", "PKG/PKG.EXE"
    std::string name;   // the name in its configuration block
    Bytes archive;      // appended to the image
    // A program file too large for memory: given the image's size, the
    // length of the (sparse) file and the pieces written into it at their
    // file positions, behind the image and `archive`.
    std::function<std::vector<std::pair<uint64_t, Bytes>>(uint64_t image_size, uint64_t* length)> sparse;
    // When given, what the program file becomes once made: an image edited
    // in its data alone, say.
    std::function<Bytes(const Bytes& program)> edit;
};

// What `mksfx --extract` makes of a row: run in the starting directory on
// `file` (in the row's directory; "" the first program file) with `args`,
// unpacking into the starting directory. A row about the extractor's own
// command line or the way it is started leaves `status` at -1.
struct HostileUnpack {
    int status = -1;
    std::string file;
    std::vector<std::string> args;
    FileSet files;                   // as in HostileOutcome
    std::vector<std::string> lines;  // lines its output must hold
    // When given, the entries `mksfx --list` must show: those the extractor
    // reaches, no more.
    std::vector<std::string> listed;
    // When given, what `mksfx --test` must end with, and lines its output
    // (and that of --list) must hold.
    int test_status = -1;
    std::vector<std::string> test_lines;
    std::vector<std::string> list_lines;
    std::function<void(const std::string& dir)> check;
};

struct HostileCase {
    std::string name;  // a few words, for messages
    unsigned targets;
    std::vector<HostileProgram> programs;
    FileSet before;                // files placed before the run ("NAME" or "SUB/NAME")
    std::vector<std::string> read_only;  // of `before`: without write permission
    std::vector<std::string> dirs;       // empty directories placed before the run
    std::string cwd;               // a subdirectory the run starts in; "" the row's own
    std::string command;           // what is started, from there, '/' between names;
                                   // "" the first program file
    std::string path;              // a subdirectory put on PATH, for a bare command
    std::vector<std::string> args;
    std::vector<uint16_t> keys;    // typed ahead as DOS key words; Linux and Windows
                                   // read their characters from standard input
    HostileOutcome outcome;
    std::vector<std::pair<unsigned, HostileOutcome>> differs;
    // Files that must still hold the program file's bytes afterwards (other
    // names of it), left out of `outcome.files`.
    std::vector<std::string> program_copies;
    // Linux and Windows only: done in the row's directory once its files
    // are there (links, modes), and checked there after the run.
    std::function<void(const std::string& dir)> prepare;
    std::function<void(const std::string& dir)> check;
    HostileUnpack unpack;
};

const std::vector<HostileCase>& hostile_cases();
// Whether a row runs with program files made of `image`: a row whose
// program file is edited once made (a decoy block in one image's data)
// runs only with a single image, since a file for several systems holds
// the other images unedited.
bool hostile_row_fits(const HostileCase& c, const std::string& image);
// The outcome that `target` (ON_...) must give.
const HostileOutcome& hostile_outcome(const HostileCase& c, unsigned target);

// What a runner found: the status and console of the run, the files, and
// whether every program file and copy still holds what it held.
struct HostileResult {
    CaseResult run;
    bool programs_kept;
    bool errors_seen = false;  // the runner saw standard error
    std::string errors;
};

// A program file of the row made from `image`, as it is laid out.
Bytes hostile_program_bytes(const HostileProgram& p, const std::string& image);
// For the runners on the host (Linux, Wine): lays the row out in `dir`,
// its program files made from `image`; and afterwards reads what it left.
void hostile_lay_out(const HostileCase& c, const std::string& image, const std::string& dir);
HostileResult hostile_result(const HostileCase& c, const std::string& image, const std::string& dir,
                             const RunResult& run);
// The row run by the Linux extractor: a bare command with `path` is looked
// up there, any other taken from the starting directory. Its program files
// are made of `image` (builder's make_program_from), and started through
// the words of `via` in front of the command (a shell), if any.
HostileResult run_linux_hostile(const HostileCase& c, const std::string& image = sfx_path(),
                                const std::vector<std::string>& via = {});
// The row run by `mksfx --extract` on its program files made of `image`,
// and the check against what it says; where the row names the entries,
// `mksfx --list` is held against them too.
HostileResult run_unpack_hostile(const HostileCase& c, const std::string& image = sfx_path());
void hostile_expect_unpack(const HostileCase& c, const HostileResult& r);
// Checks a runner's result against what the row says for `target`, with
// the console's newlines as CR LF when `crlf`.
void hostile_expect(const HostileCase& c, unsigned target, const HostileResult& r, bool crlf);
