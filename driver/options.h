// The command line of a program file: what the run does. No option at all
// is the plain run, every entry extracted into the current directory with
// the question before a file is replaced.
#pragma once

enum { RUN_EXTRACT, RUN_LIST, RUN_TEST };
enum { REPLACE_ASK, REPLACE_ALL, REPLACE_NONE };

struct Options {
    unsigned char mode;     // RUN_...
    unsigned char replace;  // REPLACE_...
    unsigned char quiet;    // only the questions and the problems are shown
    const char* dir;        // extract into this directory; null: the current one
    // For OPTIONS_BAD: the word at fault, what is wrong with it (null: it
    // is no option at all) and the earlier word it contradicts, if any.
    const char* bad;
    const char* why;
    const char* clash;
};

enum { OPTIONS_RUN, OPTIONS_HELP, OPTIONS_BAD };

// Reads the platform's arguments into `o`: OPTIONS_RUN, OPTIONS_HELP
// (-h, --help, /?), or OPTIONS_BAD for a word that is no option it knows,
// -d without its value, or two options that contradict each other.
int options_parse(Options* o);
// What OPTIONS_BAD found, as one line ("Unknown option -x").
void options_complain(const Options* o);
// The short usage, with `name` as the program's name.
void options_usage(const char* name);
