// The page's module: the extractor's own walk, decoders and name rules,
// built for WebAssembly (platform/wasm.cpp), with a small interface that
// the page's worker calls (web/sfxweb.js wraps it).
//
// `web_open` takes the file the page holds, finds its archive and starts
// the walk; each `web_next` reads one header into the current entry, whose
// fields the `web_entry_*` calls give. `web_test` decodes the current entry
// as `mksfx --test` does, writing nothing, and carries the run-length
// stage's last literal on to the next entry as the extractor does; the page
// notes that literal (`web_entry_rle`) before each test, so that
// `web_extract` can later decode any one entry again, from its header's
// position, into the page's output, exactly as the whole run would have.
//
// Every result is a small integer; nothing prints and nothing ends the
// process, however the file is made.
#pragma once

#include <stdint.h>

// What an entry's decoding gave: the verdicts of `mksfx --test`.
enum WebVerdict {
    WEB_WHOLE,         // its length and CRC as the header says
    WEB_DAMAGED,       // CRC mismatch: the bytes differ from what was packed
    WEB_CUT_SHORT,     // its data runs past the end of the file
    WEB_TOO_MANY_BITS, // codes wider than a decoder takes (`web_entry_width`)
    WEB_REFUSED_TYPE,  // a packing type the extractor does not take
    WEB_WRITE_FAILED,  // the page's output refused the bytes (the saving stopped)
    WEB_NO_ENTRY,      // no entry header at the position given
};

// Why the walk ended before the end of the archive, as `mksfx --list`
// tells it.
enum WebProblem {
    WEB_PROBLEM_NONE,
    WEB_PROBLEM_DAMAGED_HEADER,    // no header marker where a header should be
    WEB_PROBLEM_HEADER_CUT_SHORT,  // the file ends inside a header
    WEB_PROBLEM_PAST_FILE,         // the archive goes on past the end of the file
    WEB_PROBLEM_PAST_LIMIT,        // an entry would run past ARC_FILE_LIMIT
};

extern "C" {
// Begins on a file of `size` bytes, finding its archive as the builder's
// inspectors do (driver/locate.h): LOCATE_FOUND, or the LocateProblem
// that keeps it from being read (`web_kind` says what the file seemed to
// be, `web_locate_text` the problem in words).
int web_open(double size);
// The kind of file (LocateKind) and where its archive starts.
int web_kind();
double web_archive_offset();
const char* web_locate_text(int problem);
// The same in the page's plain words, to follow "This file", "This Linux
// program" and the like: "is not a program file made by this tool: ...".
const char* web_locate_plain(int problem);
// For LOCATE_DISAGREES: the offset the block holds, where the image ends.
double web_block_offset();
double web_image_end();

// 1 with the next entry current, 0 at the end of the archive.
int web_next();
// What ended the walk early (WebProblem), and where.
int web_problem();
double web_problem_offset();

// The current entry. Its name: the 13 bytes of the header, and a NUL.
const char* web_entry_name();
// Whether the extractor would create a file of that name
// (`extract_name_is_safe`, with the module's rule for reserved names in
// platform/wasm.cpp), and the name it is handed out under: the same when
// it would, else the name with every byte the rules refuse as '_' (within
// its first 12 bytes), dots in front as '_', trailing dots and blanks
// dropped, a '_' in front of a device's name, and "UNNAMED" when nothing but
// underscores, dots and blanks is left.
int web_entry_name_is_safe();
const char* web_entry_safe_name();
int web_entry_type();
double web_entry_packed();
double web_entry_unpacked();
int web_entry_date();
int web_entry_time();
int web_entry_crc();
double web_entry_offset();  // of its header
int web_entry_cut_short();
// The run-length stage's last literal as this entry starts.
int web_entry_rle();
// The width a WEB_TOO_MANY_BITS entry asked for.
int web_entry_width();

// Decodes the current entry and judges it (WebVerdict).
int web_test();
// Decodes the entry whose header is at `offset`, starting from the
// run-length literal `rle`, into the page's output (platform/wasm.cpp),
// which takes it a buffer's worth at a time as it is decoded; its verdict.
// The entry becomes the current one. The call waits whenever the page's
// output does: the page calls it through Asyncify (a promise of the
// verdict), and calls nothing else of the module until it is done.
int web_extract(double offset, int rle);
}
