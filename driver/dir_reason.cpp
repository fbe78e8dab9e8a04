// The reasons one after another, each ended by its NUL, in the order of
// platform.h.
#include "driver/dir_reason.h"

const char* dir_reason_text(int reason) {
    const char* text = "Not a directory\0Permission denied\0No such file or directory\0File name too long\0"
                       "No space left on device\0Input/output error";
    while (--reason > 0)
        while (*text++) {}
    return text;
}
