// The names Windows does not take for a file of the current directory, for
// the Windows image and for the page, whose downloads may land on Windows.
//
// Windows takes `:` for a drive or a stream and never allows < > " | ? *;
// it strips dots and spaces at the end of a name, so another file would be
// hit; and it reads a device from the part before the first dot, without
// trailing spaces, in any case: CON, PRN, AUX, NUL, CONIN$, CONOUT$, and
// COM and LPT followed by a digit or a superscript digit (byte 253 is the
// superscript two in code page 437; one and three are not in it). The
// builder checks the names it stores for Windows by the same rules.
#pragma once

#include "platform/platform.h"

inline int windows_same_letters(const char* a, const char* b, int n) {
    for (int i = 0; i < n; i++)
        if (to_upper(static_cast<unsigned char>(a[i])) != b[i]) return 0;
    return 1;
}

// Why Windows does not take a name, or 0.
enum { WINDOWS_NAME_CHARACTER = 1, WINDOWS_NAME_END = 2, WINDOWS_NAME_DEVICE = 3 };

// With `dos_too`, DOS's CLOCK$ is refused as well.
inline int windows_name_reserved(const char* name, int dos_too) {
    static const char devices[][8] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    int length = 0, stem = -1;
    for (const char* p = name; *p; p++, length++) {
        char c = *p;
        if (c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return WINDOWS_NAME_CHARACTER;
        if (c == '.' && stem < 0) stem = length;
    }
    if (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ')) return WINDOWS_NAME_END;
    if (stem < 0) stem = length;
    while (stem > 0 && name[stem - 1] == ' ') stem--;
    for (int i = 0; i < (dos_too ? 7 : 6); i++)
        if (stem < 8 && devices[i][stem] == 0 && windows_same_letters(name, devices[i], stem))
            return WINDOWS_NAME_DEVICE;
    if (stem != 4 || !(windows_same_letters(name, "COM", 3) || windows_same_letters(name, "LPT", 3))) return 0;
    unsigned char digit = static_cast<unsigned char>(name[3]);
    return (digit >= '0' && digit <= '9') || digit == 253 ? WINDOWS_NAME_DEVICE : 0;
}
