// The command line of a program file: what the run does, and to which
// entries. No option at all is the plain run, every entry extracted into
// the current directory with the question before a file is replaced;
// words that are not options are NAMEs, and then only the entries that one
// of them matches (driver/match.h) are listed, tested or extracted.
#pragma once

enum { RUN_EXTRACT, RUN_LIST, RUN_TEST };
enum { REPLACE_ASK, REPLACE_ALL, REPLACE_NONE };
// As many NAMEs as a DOS command line has room for words.
enum { OPTIONS_NAMES_MAX = 64 };

struct Options {
    unsigned char mode;     // RUN_...
    unsigned char replace;  // REPLACE_...
    unsigned char quiet;    // only the questions and the problems are shown
    const char* dir;        // extract into this directory; null: the current one
    int name_count;
    const char* names[OPTIONS_NAMES_MAX];
    unsigned char found[OPTIONS_NAMES_MAX];  // an entry matched names[i]
    // For OPTIONS_BAD: the word at fault, what is wrong with it (null: it
    // is no option at all) and the earlier word it contradicts, if any.
    const char* bad;
    const char* why;
    const char* clash;
};

extern Options options;

enum { OPTIONS_RUN, OPTIONS_HELP, OPTIONS_BAD };

// Reads the platform's arguments into `options`: OPTIONS_RUN, OPTIONS_HELP
// (-h, --help, /?), or OPTIONS_BAD for an option it does not know, one
// without its value, two that contradict each other, or more NAMEs than
// it keeps.
int options_parse();
// What OPTIONS_BAD found, as one line ("Unknown option -x").
void options_complain();
// The short usage, with `name` as the program's name.
void options_usage(const char* name);
// Whether the entry of this name is one the run is for: every entry when
// no NAME was given, else one that a NAME matches, which is noted.
int options_wants(const char* name);
// One line for each NAME that no entry matched; 1 when there was one.
int options_report_missing();
