// End-to-end cases that the extractor of every target must pass alike.
//
// Each case is an archive, the files a directory holds before the run and
// the keys typed ahead. The Linux extractor's run of it is the reference:
// `run_linux_case` gives its exit status, console bytes (a log: standard
// output is a pipe) and files, and the other targets' runners (DOSBox,
// Wine) must give the same, with each newline of the console as CR LF and,
// under DOS, the progress drawn. Where a case states what the run prints
// or leaves, the reference is checked against that too.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tests/harness.h"

typedef std::map<std::string, Bytes> FileSet;

struct TargetCase {
    std::string name;            // a few words, for messages
    Bytes archive;               // appended to the target's image as PROG.EXE
    FileSet before;              // files in the directory before the run
    std::vector<uint16_t> keys;  // typed ahead, as key words: scan code << 8 | character
    std::string console;         // when not empty, what the run shows a terminal, newline as "\n"
    FileSet after;               // with `console`: every file but PROG.EXE afterwards
    int status;                  // the exit status
};

// What a run left: exit status, console bytes and every file of the
// directory but the program file.
struct CaseResult {
    int status;
    Bytes console;
    FileSet files;
};

// The shared cases: entries of packing types 1, 2, 8, 9 and 10, the
// overwrite question answered with Y, n, Enter and a function key, archive
// endings, damaged and cut archives, refused packing types and names, and
// the two shipped archives.
const std::vector<TargetCase>& target_cases();

// The case run by the Linux extractor in a fresh directory; keys are fed to
// standard input as their characters, one byte each. PROG.EXE is made of
// `image` (make_program_from) and started through the words of `via` in
// front of its path (a shell), if any.
CaseResult run_linux_case(const TargetCase& c, const std::string& image = sfx_path(),
                          const std::vector<std::string>& via = {});

// The files of a directory, by name; `except` is left out.
FileSet files_in(const std::string& dir, const std::string& except);

// The console bytes with each "\n" as "\r\n".
Bytes with_crlf(const Bytes& console);

// A tree of files with names of every kind: nested directories, long
// names, blanks, every case, a leading dot, characters a DOS name cannot
// hold, the same name in two directories and in two cases, device names
// of DOS and of Windows. Each file has its path under the tree, its bytes
// and the name `mksfx --short-names` stores it under for each target.
struct TreeFile {
    std::string path;
    Bytes data;
    std::string dos, windows, linux_name;
};
enum TreeTarget { TREE_DOS, TREE_WINDOWS, TREE_LINUX };
const std::vector<TreeFile>& name_tree();
// Writes the tree into `dir` (made when missing).
void write_name_tree(const std::string& dir);
// What a program file of the tree for the target extracts: stored name ->
// bytes.
FileSet name_tree_extracted(TreeTarget target);
