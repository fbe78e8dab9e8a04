// The names a program file holds, as the builder gives them: the stored
// name of each file (its base name in upper case, which must be an 8.3
// name), what the extractor of each target refuses to create, the short
// names of --short-names, and the program file's own name.
//
// What a target refuses is asked of the extractor's own rules, never of a
// copy, in the words of the tools' one table (driver/verdict.h): the rule
// every target applies (`arc_name_is_bare`, driver/archive.h), DOS's
// (platform/dos_names.h) and Windows' (platform/windows_names.h); the Linux
// extractor refuses nothing more.
// A bare archive may go behind any extractor later, so it takes only the
// names that every target creates.
//
// Everything here is a pure function of its arguments, without file I/O,
// so that a program file made elsewhere (in the page's module) gets the
// same names as one made by mksfx.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

enum NamesTarget { NAMES_DOS, NAMES_LINUX, NAMES_WINDOWS, NAMES_BARE };

// Whether a name is one to eight characters, optionally a dot and one to
// three more, all from those a DOS name may hold: empty when it is, else
// what is wrong with it ("a space", "more than one dot").
std::string names_8dot3_problem(const std::string& name);
// Why the target's extractor would not create a file of this stored name
// ("names the device CON under DOS"); empty when it would.
std::string names_refusal(const std::string& name, NamesTarget target);
// The stored name of a path by default: its last part in upper case.
std::string names_stored(const std::string& path);
// The n-th short name (n from 1) of a name, as Windows makes short names:
// leading dots, blanks and all dots but the last dropped, letters in upper
// case, every other character a short name cannot hold as '_' (one for
// each character of UTF-8), the first characters of the base with "~n"
// behind them in eight at most, the first three of the extension
// ("Long File Name.text" gives LONGFI~1.TEX, then LONGFI~2.TEX, ...).
std::string names_short(const std::string& name, unsigned n);

struct NamesEntry {
    std::string name;    // the stored name; empty when there is none (a problem)
    std::string why;     // strict: the problem with the path's name; short
                         // names: why the path did not keep its own, when
                         // the target refuses it or another path has it
    bool mapped;         // short names: `name` is not the path's own
};

// The stored names of a run's paths, in their order. Strict: each path's
// own stored name, or the problem: not an 8.3 name, refused by the target,
// or already the name of a path given before it. With `short_names` every
// path gets a name: its own where that is an 8.3 name the target takes and
// no path before it in byte order has it, else the first of its short
// names that the target takes and that no path has yet, in the byte order
// of the paths, so that the names depend on the set of paths alone.
std::vector<NamesEntry> names_assign(const std::vector<std::string>& paths, NamesTarget target, bool short_names);

// The bytes of a program file's own name that its configuration block
// holds: at most 12, cut where a UTF-8 character starts.
const size_t NAMES_SELF_MAX = 12;
std::string names_self_stored(const std::string& name);
// What keeps a name from being a program file's for the target (DOS: an
// 8.3 name that DOS takes for a file; elsewhere any name will do); empty
// when nothing does.
std::string names_self_problem(const std::string& name, NamesTarget target);
// What a program file of this name does not do as one might expect (DOS: a
// name that does not end in .EXE; a name longer than its block holds, and
// what it shows itself as); empty when there is nothing to say.
std::string names_self_note(const std::string& name, NamesTarget target);
