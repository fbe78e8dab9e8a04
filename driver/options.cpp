// The options of a program file: -l (list), -t (test), -d DIR, -o, -n, -q
// and -h, each a word of its own, the directory either the next word or
// joined to -d; where the system's programs take them (DOS, Windows) also
// as /L, /T, /D, /O, /N, /Q and /?, in any case.
#include "driver/options.h"

#include "console/console.h"
#include "platform/platform.h"

static int options_is(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

// What is wrong with o->bad, and the word it clashes with ("" for none).
static int options_bad(Options* o, const char* why, const char* clash) {
    o->why = why;
    o->clash = clash;
    return OPTIONS_BAD;
}

int options_parse(Options* o) {
    o->mode = RUN_EXTRACT;
    o->replace = REPLACE_ASK;
    o->quiet = 0;
    o->dir = nullptr;
    // The words that chose the mode and the answer, for a clash.
    const char* mode_word = nullptr;
    const char* replace_word = nullptr;
    int count = arg_count();
    for (int i = 0; i < count; i++) {
        const char* a = arg_value(i);
        o->bad = a;
        if (options_is(a, "--help")) return OPTIONS_HELP;
        int letter;
        if (a[0] == '-') {
            letter = a[1];
        } else if (a[0] == '/' && option_slash()) {
            letter = a[1] | 0x20;  // letters in any case; '?' stays
        } else {
            return options_bad(o, " is not an option", "");
        }
        if (a[1] == 0) return options_bad(o, nullptr, "");
        const char* rest = a + 2;
        if (letter == 'd') {
            o->dir = *rest ? rest : i + 1 < count ? arg_value(++i) : nullptr;
            if (!o->dir || !*o->dir) return options_bad(o, " needs a directory", "");
            continue;
        }
        if (*rest) return options_bad(o, nullptr, "");
        unsigned char mode = RUN_EXTRACT, replace = REPLACE_ASK;
        switch (letter) {
        case 'h':
        case '?': return OPTIONS_HELP;
        case 'l': mode = RUN_LIST; break;
        case 't': mode = RUN_TEST; break;
        case 'o': replace = REPLACE_ALL; break;
        case 'n': replace = REPLACE_NONE; break;
        case 'q': o->quiet = 1; continue;
        default: return options_bad(o, nullptr, "");
        }
        if (mode != RUN_EXTRACT) {
            if (o->mode != RUN_EXTRACT && o->mode != mode) return options_bad(o, " contradicts ", mode_word);
            o->mode = mode;
            mode_word = a;
        } else {
            if (o->replace != REPLACE_ASK && o->replace != replace)
                return options_bad(o, " contradicts ", replace_word);
            o->replace = replace;
            replace_word = a;
        }
    }
    return OPTIONS_RUN;
}

void options_complain(const Options* o) {
    if (!o->why) print_text("Unknown option ");
    print_text(o->bad);
    if (o->why) print_text(o->why);
    print_line(o->clash);
}

void options_usage(const char* name) {
    print_text("Usage: ");
    print_text(name);
    print_text(" [-l | -t] [-d DIR] [-o | -n] [-q]\n"
               "  -l  list the files        -t  test them, write nothing\n"
               "  -d  extract into DIR      -o  replace files without asking\n"
               "  -n  never replace a file  -q  show only questions and problems\n");
    if (option_slash()) print_text("Also /L /T /D /O /N /Q, and /? for this help, in any case.\n");
    print_text("Exit status: 0 all files whole, 1 a problem, 2 a wrong option.\n");
}
