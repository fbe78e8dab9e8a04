// The options of a program file: -l (list), -t (test), -d DIR, -o, -n, -q
// and -h, each a word of its own, the directory either the next word or
// joined to -d; where the system's programs take them (DOS, Windows) also
// as /L, /T, /D, /O, /N, /Q and /?, in any case.
#include "driver/options.h"

#include "console/console.h"
#include "platform/platform.h"

Options options;

static int options_is(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

int options_parse() {
    options.mode = RUN_EXTRACT;
    options.replace = REPLACE_ASK;
    options.quiet = 0;
    options.dir = nullptr;
    int count = arg_count();
    for (int i = 0; i < count; i++) {
        const char* a = arg_value(i);
        if (options_is(a, "--help")) return OPTIONS_HELP;
        int letter;
        if (a[0] == '-' && a[1] != '-') letter = a[1];
        else if (a[0] == '/' && option_slash()) letter = a[1] | 0x20;  // letters in any case; '?' stays
        else return OPTIONS_BAD;
        if (letter == 0) return OPTIONS_BAD;
        const char* rest = a + 2;
        if (letter == 'd') {
            options.dir = *rest ? rest : i + 1 < count ? arg_value(++i) : nullptr;
            if (!options.dir || !*options.dir) return OPTIONS_BAD;
            continue;
        }
        if (*rest) return OPTIONS_BAD;
        unsigned char mode = RUN_EXTRACT, replace = REPLACE_ASK;
        switch (letter) {
        case 'h':
        case '?': return OPTIONS_HELP;
        case 'l': mode = RUN_LIST; break;
        case 't': mode = RUN_TEST; break;
        case 'o': replace = REPLACE_ALL; break;
        case 'n': replace = REPLACE_NONE; break;
        case 'q': options.quiet = 1; continue;
        default: return OPTIONS_BAD;
        }
        if (mode != RUN_EXTRACT) {
            if (options.mode != RUN_EXTRACT && options.mode != mode) return OPTIONS_BAD;
            options.mode = mode;
        } else {
            if (options.replace != REPLACE_ASK && options.replace != replace) return OPTIONS_BAD;
            options.replace = replace;
        }
    }
    return OPTIONS_RUN;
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
