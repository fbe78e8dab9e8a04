// The matcher: a walk over pattern and name with one place to come back
// to, the last `*` met, which then takes one character more. Each name is
// at most 13 bytes, so the walk is short whatever the pattern.
#include "driver/match.h"

#include "driver/archive.h"
#include "platform/platform.h"

int match_name(const char* pattern, const char* name) {
    const char* star = nullptr;  // the pattern behind the last '*'
    int from = 0;                // where in the name that '*' stops
    int c;
    for (int at = 0;;) {
        c = at < ARC_NAME_SIZE ? static_cast<unsigned char>(name[at]) : 0;
        int p = static_cast<unsigned char>(*pattern);
        if (p == '*') {
            star = ++pattern;
            from = at;
        } else if (c && p && (p == '?' || to_upper(p) == to_upper(c))) {
            pattern++, at++;
        } else if (c && star) {
            pattern = star;
            at = ++from;
        } else {
            break;
        }
    }
    if (c) return 0;
    if (pattern[0] == '.' && pattern[1] == '*') pattern += 2;
    while (*pattern == '*') pattern++;
    return *pattern == 0;
}
