// Making a directory path with every level of it that is missing, for the
// targets' enter_directory: each level is made in turn from the top, a
// level that is there already counting as made, and the first level that
// cannot be made ends the walk with its reason. The walk goes by the
// path's own characters (char, or WCHAR on Windows), in place: the path is
// cut behind a level by a NUL where its separator stood, which is put back
// after.
#pragma once

#include "platform/platform.h"

// `make_one` makes one level (DIR_USABLE when it is made or a directory
// already) or says why it cannot. Separators are '/' and, where
// `backslash` says so (DOS, Windows), '\'; there a drive ("C:") is no
// level of its own, nor is anything in front of a leading separator.
template <typename Char>
static int dir_path_make(Char* path, int backslash, int (*make_one)(const Char* level)) {
    for (Char* p = path;; p++) {
        Char c = *p;
        int cut = c == 0 || c == '/' || (backslash && c == '\\');
        Char before = p > path ? p[-1] : '/';
        if (cut && before != '/' && !(backslash && (before == '\\' || before == ':'))) {
            *p = 0;
            int r = make_one(path);
            *p = c;
            if (r != DIR_USABLE) return r;
        }
        if (c == 0) return DIR_USABLE;
    }
}
