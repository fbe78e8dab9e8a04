// The rules a run's files are held to once they are seen, without file
// I/O, so that mksfx (builder/inputs.h, which looks at the files) and the
// page's maker (web/maker.h, which is handed them) refuse and warn in the
// same words: the size a program file can hold, the entry's DOS date from
// the file's modification time or the one date given, the stored names
// (builder/names.h) and the rule that names broke, said once.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "builder/names.h"

struct InputFile {
    std::string path;
    std::string name;  // the stored name
    uint64_t size;
    dev_t dev;
    ino_t ino;
    uint16_t date;     // DOS date and time of the entry
    uint16_t time;
    // An entry kept from the program file that is added to: its header and
    // data, `kept_size` bytes at `kept_at` of `kept_fd`, copied as they are;
    // -1 for a file to pack.
    int kept_fd;
    uint64_t kept_at, kept_size;
};

struct InputDate {
    bool fixed;        // every entry gets `date` and `time`
    uint16_t date;
    uint16_t time;
};

struct InputRules {
    InputDate when;
    uint64_t limit;    // the most bytes one file may have
    NamesTarget target;
    bool short_names;
};

struct InputsChecked {
    std::vector<InputFile> inputs;  // the good files
    std::vector<std::string> problems, warnings;
    // Short names: "PATH -> NAME" for each file stored under a name not
    // its own, with the reason where the target refuses its own or another
    // file has it.
    std::vector<std::string> mapped;
    // Strict names: how many names did not fit, and the rule, said once.
    size_t misfits;
    std::string rule;
};

// Holds a file seen (its path and size set) to the size limit: false, with
// the problem in `out`, when it is refused.
bool input_rules_size(const InputFile& f, const InputRules& rules, InputsChecked* out);
// Gives the file its date: the one given, else its modification time
// `mtime` in local time, a date outside what DOS holds being a warning.
void input_rules_date(InputFile* f, time_t mtime, const InputRules& rules, InputsChecked* out);
// Names the good files, in their order, into `out->inputs`; those that get
// no name are problems, counted in `misfits`, with the rule said once.
void input_rules_names(std::vector<InputFile>& good, const InputRules& rules, InputsChecked* out);
// The warning that files of `subdirectories` directories below the
// operands are stored beside the others, the archive holding none.
std::string input_rules_flat_warning(size_t subdirectories);
// The lines that refuse a run: each problem, the names' rule when they
// broke it, and the count when there is more than one.
std::vector<std::string> input_rules_report(const std::vector<std::string>& problems, const std::string& rule);
