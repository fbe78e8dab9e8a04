// The operands of a packing run as the files they name: a file as it is, a
// directory as every file under it, walked in byte order of the names so
// that the same tree always gives the same list, and a list of operands
// read from a file or from standard input, one a line. Paths that match a
// pattern of --exclude are left out, directories with everything under them.
//
// A walk never leaves its tree: a symbolic link under a directory operand,
// to a file or a directory, is reported and left out, and so is anything
// that is not a plain file or a directory (a FIFO, a device, a socket).
// Each directory is opened relative to the one above it without following
// a link, and each file found is recorded with its device and inode, so
// that the file later opened by its path is checked to be the one found.
// An operand itself is taken as the user named it, through a link too.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct OperandFile {
    std::string path;  // as given, or a directory operand's path and the names under it
    bool in_tree;      // found by a walk: `dev` and `ino` are those the walk saw
    dev_t dev;
    ino_t ino;
};

struct Operands {
    std::vector<OperandFile> files;
    std::vector<std::string> problems, warnings;
    std::vector<std::string> excluded;  // paths left out by a pattern
    size_t subdirectories;  // directories below the operands that gave files: what the flat archive loses
};

// Reads operands from `fd`, one a line (the line's end not included; empty
// lines are skipped). False with the reason when it cannot be read.
bool operands_read_list(int fd, std::vector<std::string>* names, std::string* reason);
// Whether a path matches one of the patterns: shell wildcards (`*`, `?`,
// `[...]`) over the whole path as given, `*` matching `/` too.
bool operands_excluded(const std::string& path, const std::vector<std::string>& exclude);
// The files the operands name, in their order, each directory's in byte
// order of the names. `skip`, when not null, is a file to leave out of
// every walk with a warning (the program file itself).
void operands_expand(const std::vector<std::string>& operands, const std::vector<std::string>& exclude,
                     const struct stat* skip, Operands* out);
