// Names given on a command line against the names of an archive's entries,
// in an extractor-style module that the images leave out: the NAME
// operands of `mksfx --extract` choose entries by this rule, and so would
// a program file's own. Letters match in either case, `?` stands for one
// character and `*` for any run of them, none included; a pattern ending
// in `.*` also takes a name without a dot, as DOS takes `*.*` for every
// name.
#pragma once

// Whether the entry name (at most its 13 bytes, up to a NUL) is one that
// the NUL-terminated pattern asks for.
int match_name(const char* pattern, const char* name);
