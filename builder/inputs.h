// The files to pack, checked before anything is written: each must be a
// plain, readable file within the size limit, stored under an 8.3 name
// that no other input takes. Every problem is collected with the file it
// concerns, so that one run reports them all; what a program file cannot
// carry (the execute permission, a date outside 1980 to 2107) is a warning.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct InputFile {
    std::string path;
    std::string name;  // the stored name: the base name in upper case
    uint64_t size;
    dev_t dev;
    ino_t ino;
    uint16_t date;     // DOS date and time of the entry
    uint16_t time;
};

struct InputDate {
    bool fixed;        // every entry gets `date` and `time`
    uint16_t date;
    uint16_t time;
};

// Checks every path; the good ones go to `inputs`. `limit` is the most
// bytes one file may have.
void inputs_check(const std::vector<std::string>& paths, const InputDate& when, uint64_t limit,
                  std::vector<InputFile>* inputs, std::vector<std::string>* problems,
                  std::vector<std::string>* warnings);
// Opens a checked input for packing; it must still be the file that was
// checked, of the same size. Returns the descriptor, or -1 with the reason.
int inputs_open(const InputFile& f, std::string* reason);
