// The names DOS does not take for a file of the current directory, for the
// DOS image and for the builder, which checks the names it stores against
// them before a program file for DOS is written.
//
// DOS keeps a name in a directory as eleven bytes: the part before the
// first dot cut to eight characters and the part after it to three, each
// padded with blanks, letters in upper case. It reads a drive or a path
// from `:`, `\` and `/`, and a device from the first eight of those bytes:
// CON, PRN, AUX, NUL, COM1 to COM4, LPT1 to LPT3 and CLOCK$, so `con.txt`
// and `CON     X` are the console too. Devices of other names (drivers
// loaded later) are found by the handle once created (platform/dos.cpp).
#pragma once

#include <string.h>

#include "platform/platform.h"

// A name as DOS keeps it in a directory, into out[0..10].
static inline void dos_stored_name(const char* name, char* out) {
    memset(out, ' ', 11);
    int i = 0;
    for (int k = 0; name[i] && name[i] != '.'; i++)
        if (k < 8) out[k++] = static_cast<char>(to_upper(static_cast<unsigned char>(name[i])));
    if (name[i] == '.')
        for (int k = 8; name[++i] && name[i] != '.' && k < 11;)
            out[k++] = static_cast<char>(to_upper(static_cast<unsigned char>(name[i])));
}

// Why DOS does not take a name: 0 when it does, DOS_NAME_DEVICE, or the
// character it reads a drive or a path from.
enum { DOS_NAME_DEVICE = 1 };

static inline int dos_name_reserved(const char* name) {
    static const char devices[][9] = {"CON     ", "PRN     ", "AUX     ", "NUL     ",
                                      "COM1    ", "COM2    ", "COM3    ", "COM4    ",
                                      "LPT1    ", "LPT2    ", "LPT3    ", "CLOCK$  "};
    for (const char* p = name; *p; p++)
        if (*p == ':' || *p == '\\' || *p == '/') return *p;
    char stored[11];
    dos_stored_name(name, stored);
    for (const char* d : devices)
        if (memcmp(stored, d, 8) == 0) return DOS_NAME_DEVICE;
    return 0;
}
