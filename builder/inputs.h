// The files to pack, checked before anything is written: each must be a
// plain, readable file within the size limit, stored under a name that the
// target's extractor creates and no other input takes (builder/names.h:
// its own name in upper case, an 8.3 name, or with short names one made to
// fit). Every problem is collected with the file it concerns, so that one
// run reports them all; what a program file cannot carry (the execute
// permission, a date outside 1980 to 2107) is a warning.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "builder/names.h"
#include "builder/operands.h"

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

// Checks every file; `files` as operands.h found them.
void inputs_check(const std::vector<OperandFile>& files, const InputRules& rules, InputsChecked* out);
// Opens a checked input for packing; it must still be the file that was
// checked, of the same size. Returns the descriptor, or -1 with the reason.
int inputs_open(const InputFile& f, std::string* reason);
