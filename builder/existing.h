// Archives that a packing run finds made already: the one --archive
// appends, and the file under the program file's own name, which a run
// replaces whole (by rename, once everything is written) or, with --add,
// keeps the entries of.
//
// Either is read as the inspectors read it (builder/inspect.h): its archive
// found where the extractor finds it, its headers walked to the end. A file
// whose archive cannot be found, or whose walk ends early, is damaged for
// these purposes; an entry that the extractor refuses is a warning.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "builder/inputs.h"
#include "builder/names.h"
#include "driver/locate.h"

// Walks the archive of the open file (bare, or in a program file of any
// target) from where it starts, *at; damage is a problem, an entry of a
// packing type the extractor refuses a warning, both beginning with
// `path`. The entries go to `entries` when it is not null.
void existing_check_archive(const std::string& path, int fd, uint64_t size, uint64_t* at,
                            std::vector<ArcReadEntry>* entries, std::vector<std::string>* problems,
                            std::vector<std::string>* warnings);
// A warning for each entry whose name the target's extractor would not
// create (builder/names.h): copied as they are, they stay in the archive.
void existing_name_warnings(const std::string& path, const std::vector<ArcReadEntry>& entries, NamesTarget target,
                            std::vector<std::string>* warnings);

struct ExistingFile {
    bool present;   // a plain file is under the name
    int fd;         // open while present
    uint64_t size;
    dev_t dev;
    ino_t ino;
    LocateInfo info;
    std::string problem;  // why its entries cannot be read whole; empty when they can
    std::vector<ArcReadEntry> entries;
    std::vector<std::string> warnings;  // entries of packing types the extractor refuses
};

// Looks at what is under `path`; nothing there, or not a plain file, is
// not `present` (the caller's checks say what it is).
void existing_examine(const std::string& path, ExistingFile* e);
void existing_close(ExistingFile* e);
// Whether it starts with an extractor image of any target, one that holds
// a configuration block, whatever the block says, or is a program file for
// several systems laid out as mksfx lays it out, whose DOS image holds a
// block.
bool existing_is_program_file(const ExistingFile& e);
// The target its image is for, as --target names it ("dos", "linux",
// "windows", "all" or "dos,windows" for a program file for several
// systems, "none" for a bare archive); null when it is neither.
const char* existing_target(const ExistingFile& e);
// "2 entries", or what keeps them from being read, for the line that says
// it is replaced.
std::string existing_summary(const ExistingFile& e);

struct ExistingMerge {
    size_t kept, replaced, added;
};

// The entries --add writes, as inputs to the packer: the existing ones in
// their order, each replaced in place by the new input of the same stored
// name (compared in upper case, as mksfx stores names), then the new inputs
// that no entry had, in their order. A name that the file holds twice is
// replaced at its first place, and its later copies are dropped with a
// warning, as is a kept entry whose name the target's extractor would not
// create. `path` names the file in the inputs kept from it.
std::vector<InputFile> existing_merge(const ExistingFile& e, const std::string& path,
                                      const std::vector<InputFile>& inputs, NamesTarget target,
                                      ExistingMerge* counts, std::vector<std::string>* warnings);
