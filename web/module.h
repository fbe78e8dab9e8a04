// The page's module: the reader core (driver/archive.h), the tools'
// judgement and texts (driver/verdict.h) and the extractor's decoders,
// built for WebAssembly (platform/wasm.cpp), with a small interface that
// the page's worker calls (web/sfxweb.js wraps it).
//
// `web_open` takes the file the page holds, finds its archive, holds its
// image against the genuine images built in and starts the walk; each
// `web_next` reads one header into the current entry, whose fields the
// `web_entry_*` calls give. `web_test` judges the current entry as `mksfx
// --test` does (the packing types and the name rules of the file's target,
// then its decoders), writing nothing, and carries the run-length stage's
// last literal on to the next entry as the extractor does; the page notes
// that literal (`web_entry_rle`) before each test, so that `web_extract`
// can later decode any one entry again, from its header's position, into
// the page's output, exactly as the whole run would have.
//
// Every result is a small integer, a verdict of driver/archive.h (or
// WEB_NO_ENTRY), whose names `web_codes` gives; every text is the module's,
// from the one table of driver/verdict.h, so that the page words nothing
// of its own that mksfx says. Nothing prints and nothing ends the process,
// however the file is made.
#pragma once

#include <stdint.h>

#include "driver/archive.h"

// No entry header at the position given (`web_extract`).
enum { WEB_NO_ENTRY = ARC_REFUSED_NAME + 1 };

extern "C" {
// The codes the page compares results with, as "NAME value" pairs, one a
// line: the verdicts (WHOLE, DAMAGED, CUT_SHORT, ...) and FOUND, the
// result of `web_open` that found an archive.
const char* web_codes();

// Begins on a file of `size` bytes named `name` (the name it may be run
// by), finding its archive as the builder's inspectors do
// (driver/locate.h): LOCATE_FOUND, or the LocateProblem that keeps it
// from being read (`web_kind` says what the file seemed to be,
// `web_locate_text` why nothing is read, as mksfx says it).
int web_open(double size, const char* name);
// The kind of file (LocateKind) and where its archive starts.
int web_kind();
const char* web_kind_text();
double web_archive_offset();
const char* web_locate_text();
// The same in the page's plain words, to follow "This file", "This Linux
// program" and the like: "is not a program file made by this tool: ...";
// of a program file for several systems, naming the extractor at fault.
const char* web_locate_plain(int problem);
// The note that the image in front of the archive is none of the genuine
// images of the page's build (driver/genuine.h); empty when it is one, or
// for a bare archive. A program file for several systems has a line for
// each of its images that is none of them, naming it ("its Linux image is
// not ..."), lines apart.
const char* web_image_note();

// 1 with the next entry current, 0 at the end of the archive.
int web_next();
// Whether the walk ended before the end of the archive, and the line that
// says why; else the note of an archive without its end marker, or "".
int web_ended_early();
const char* web_end_text();
// The closing line of `mksfx --test` over `count` entries of which
// `not_whole` were not whole.
const char* web_summary_text(double count, double not_whole);

// The current entry. Its name: the 13 bytes of the header, and a NUL.
const char* web_entry_name();
// Whether the page may save it under that name (arc_name_is_bare, with the
// module's rule for reserved names in platform/wasm.cpp, which holds
// wherever a download lands), and the name it is handed out under: the
// same when it may, else the name with every byte the rules refuse as '_'
// (within its first 12 bytes), dots in front as '_', trailing dots and
// blanks dropped, a '_' in front of a device's name, and "UNNAMED" when
// nothing but underscores, dots and blanks is left.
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
// The verdict known before decoding: a packing type the extractor refuses,
// a name it does not create; WHOLE when the entry is to be decoded.
int web_entry_refusal();

// Judges the current entry (a verdict), and that verdict in words, as
// `mksfx --test` says it.
int web_test();
const char* web_verdict_text(int verdict);
// Whether an entry of this verdict has bytes to hand out: whole, damaged
// or cut short (as decoded, as `mksfx --extract` writes them), or under a
// name the extractor refuses (saved under its safe name).
int web_verdict_saves(int verdict);
// Decodes the entry whose header is at `offset`, starting from the
// run-length literal `rle`, into the page's output (platform/wasm.cpp),
// which takes it a buffer's worth at a time as it is decoded; its verdict
// (its name is not judged: the page saves it under its safe name). The
// entry becomes the current one. The call waits whenever the page's output
// does: the page calls it through Asyncify (a promise of the verdict), and
// calls nothing else of the module until it is done.
int web_extract(double offset, int rle);
}
