// What the tools that look into a program file without running it
// (mksfx's --list, --test and --extract, the page's module) make of its
// archive, over the reader core (driver/archive.h): each entry judged as
// the extractor of the file's target judges it (its packing types, its
// name rules, its own name, its decoders), and the one table of texts in
// which they all say so. The extractor images leave this module out: the
// extractor prints its own messages (driver/extract.cpp).
//
// Every text is written into a caller's buffer of VERDICT_TEXT_SIZE bytes,
// NUL-terminated; numbers are written in full, so that no caller copies a
// text or a limit of its own.
#pragma once

#include <stdint.h>

#include "driver/archive.h"
#include "driver/locate.h"

enum { VERDICT_TEXT_SIZE = 256 };

// The target whose extractor's rules hold: the kind of program file
// (LocateKind). A bare archive, or a file of no known target, is held to
// the rule that every target applies; a program file for several systems
// to the rules of each of its extractors, the first that refuses saying
// so.
//
// What a name rule refuses (the first that applies), or VERDICT_NAME_OK.
enum VerdictName : uint8_t {
    VERDICT_NAME_OK,
    VERDICT_NAME_NOT_BARE,          // no bare name of 1 to 12 printable bytes, or . or ..
    VERDICT_NAME_DOS_DEVICE,        // a device DOS reads from the name (CON, COM1, ...)
    VERDICT_NAME_DOS_PATH,          // ':', '\' or '/', from which DOS reads a drive or a path
    VERDICT_NAME_WINDOWS_CHARACTER, // a character Windows does not take in a name
    VERDICT_NAME_WINDOWS_END,       // a trailing dot or blank, which Windows drops
    VERDICT_NAME_WINDOWS_DEVICE,    // a device Windows reads from the name
    VERDICT_NAME_OWN,               // the program's own name, which it never writes
    VERDICT_NAME_OWN_DOS,           // the same as DOS reads names, in a file for several systems
};

// The rule of the target's extractor for an entry name of the header (its
// 13 bytes, up to a NUL): what `extract_name_is_safe` refuses there.
int verdict_name_rule(const char* name, int kind);
// Whether the name is the program's own, as its extractor compares names:
// the configured name of its block, or the name it is run by (`run_name`,
// the file's own name; null or empty for none): under DOS as DOS keeps
// names (eight characters, a dot, three, in upper case), elsewhere with
// letters in any case; in a file for several systems as any of its
// extractors compares them. VERDICT_NAME_OWN when it is (VERDICT_NAME_OWN_DOS
// when it is to DOS alone), else VERDICT_NAME_OK.
int verdict_is_own_name(const char* name, const char* configured, const char* run_name, int kind);
// What the target refuses of the entry's name (VerdictName): its rule,
// then its own name.
int verdict_name_refusal(const char* name, const char* configured, const char* run_name, int kind);

// The reader's entry refused before anything is decoded: by its packing
// type (ARC_UNFAMILIAR_TYPE, ARC_ILLEGAL_TYPE), or by its name
// (ARC_REFUSED_NAME, when `name_refusal` is not VERDICT_NAME_OK); else
// ARC_WHOLE.
int verdict_refusal(const ArcReader* r, int name_refusal);
// Decodes the reader's entry into `sink` as the extractor does and flushes
// it: its verdict, ARC_CUT_SHORT for one whose data the file cuts short
// (where it did not stop for its width or a failed write).
int verdict_decode(ArcReader* r, DecodeSink* sink);

// The verdict of an entry in a few words, as the tools print it behind its
// name: "ok", "CRC mismatch, damaged", "data cut short", "packed with too
// many bits (14)", "packing type 5 cannot be extracted", "disk full or disk
// error", "refused by the extractor: it names the device CON under DOS".
void verdict_text(char* out, int verdict, const ArcReader* r, int name_refusal);
// The same for an entry of this header, `width` the width a
// ARC_TOO_MANY_BITS entry asked for.
void verdict_header_text(char* out, int verdict, const ArcHeader* h, int width, int name_refusal);
// What a name rule refuses, to follow "it ": "names the device CON under
// DOS", "is the program's own name, which it never writes", ...
void verdict_name_text(char* out, const char* name, int refusal);

// What ended a walk before the end of the archive (ArcNext: ARC_PAST_FILE
// and the ones after it), at the header position `at`: "archive damaged:
// damaged header at offset 123", "archive not read to its end: ...".
void verdict_problem_text(char* out, int next, uint32_t at);
// The same without what it says of the archive: "damaged header at
// offset 123", ...
void verdict_problem_detail(char* out, int next, uint32_t at);
// Whether a code that ended the walk ends it early.
inline int verdict_ends_early(int next) {
    return next >= ARC_PAST_FILE;
}
// The note of an archive that ended with the file, without its end marker.
extern const char verdict_no_end_marker[];
// The note of a program file whose image is none of the known extractor
// images (driver/genuine.h): "not an extractor image this mksfx knows:
// what it does may differ from this listing"; `tool` and `what` fill in.
void verdict_unknown_image_text(char* out, const char* tool, const char* what);
// The same of one image of a program file for several systems: "its Linux
// image is not an extractor image this mksfx knows: ...".
void verdict_unknown_part_text(char* out, LocateKind part, const char* tool, const char* what);
// The closing line of a test: "all 3 entries whole", "1 of 3 entries
// damaged, archive damaged", ...
void verdict_summary_text(char* out, uint64_t count, uint64_t not_whole, int ended_early);
// Why no archive can be read in a file (LocateProblem, with what `info`
// found): "a Linux program file, but its image holds no configuration
// block; so nothing is read". LOCATE_READ_FAILED is the caller's to word.
void verdict_locate_text(char* out, int problem, const LocateInfo* info);
