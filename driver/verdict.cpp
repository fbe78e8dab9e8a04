// The tools' judgement of entries and its texts (see verdict.h). The name
// rules are the extractors' own: the one every target applies
// (`arc_name_is_bare`), DOS's (platform/dos_names.h) and Windows'
// (platform/windows_names.h); the Linux extractor refuses nothing more.
#include "driver/verdict.h"

#include <string.h>

#include "decode/sink.h"
#include "platform/dos_names.h"
#include "platform/windows_names.h"

// A text being written: never past the caller's VERDICT_TEXT_SIZE bytes,
// always NUL-terminated.
struct VerdictOut {
    // Where the next byte goes; it rests on the text's NUL, so each verdict_put continues where
    // the one before stopped.
    char* p;
    // The buffer's last byte, kept back for the NUL: text bytes go only in front of it.
    char* end;
};

// Starts an empty text at once, so a caller whose switch finds no case still hands back "" rather
// than stale bytes. The buffer at `out` must hold VERDICT_TEXT_SIZE bytes, since the end is
// reckoned from that constant and not from the buffer itself.
static VerdictOut verdict_out(char* out) {
    *out = 0;
    return {out, out + VERDICT_TEXT_SIZE - 1};
}

// Appends to the text. What does not fit is dropped without a sign to the caller, and later calls
// then add nothing, so a long message loses its tail but stays terminated.
static void verdict_put(VerdictOut* o, const char* s) {
    while (*s && o->p < o->end) *o->p++ = *s++;
    *o->p = 0;
}

static void verdict_number(VerdictOut* o, uint64_t n) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits; `text` below needs the 21st
    // byte for its NUL.
    char digits[21];
    int k = 0;
    // The digits come lowest first and are turned round below: 407 gives '7', '0', '4', then
    // "407". The test stands at the end so that 0 still yields one digit.
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    char text[21];
    for (int i = 0; i < k; i++) text[i] = digits[k - 1 - i];
    text[k] = 0;
    verdict_put(o, text);
}

// Returns the first rule the name breaks, so the order decides which reason is shown: the bare
// name first, then DOS, then Windows. For a program file for several systems a name that both
// refuse is reported with DOS's reason. Kinds with neither DOS nor Windows in them stop after the
// bare-name rule.
int verdict_name_rule(const char* name, int kind) {
    if (!arc_name_is_bare(name)) return VERDICT_NAME_NOT_BARE;
    if (kind == LOCATE_DOS || locate_is_several(kind)) {
        // A result that is neither 0 nor DOS_NAME_DEVICE is the offending character itself;
        // verdict_name_text calls this again to show it.
        int why = dos_name_reserved(name);
        if (why) return why == DOS_NAME_DEVICE ? VERDICT_NAME_DOS_DEVICE : VERDICT_NAME_DOS_PATH;
    }
    if (kind == LOCATE_WINDOWS || locate_is_several(kind)) {
        switch (windows_name_reserved(name, 0)) {
        case WINDOWS_NAME_CHARACTER: return VERDICT_NAME_WINDOWS_CHARACTER;
        case WINDOWS_NAME_END: return VERDICT_NAME_WINDOWS_END;
        case WINDOWS_NAME_DEVICE: return VERDICT_NAME_WINDOWS_DEVICE;
        default: break;
        }
    }
    return VERDICT_NAME_OK;
}

// Compares without regard to case. A name may fill all ARC_NAME_SIZE bytes with no NUL, so the
// loop is bounded by the size, and running through it without a difference also counts as equal.
static int verdict_same_letters(const char* a, const char* b) {
    for (int i = 0; i < ARC_NAME_SIZE; i++) {
        if (to_upper(static_cast<unsigned char>(a[i])) != to_upper(static_cast<unsigned char>(b[i]))) return 0;
        if (a[i] == 0) return 1;
    }
    return 1;
}

// Compares the names in the form DOS stores them, 11 bytes with no NUL, hence memcmp over the full
// length. Two names that differ as written can still be one file there.
static int verdict_same_to_dos(const char* a, const char* b) {
    char x[11], y[11];
    dos_stored_name(a, x);
    dos_stored_name(b, y);
    return memcmp(x, y, 11) == 0;
}

// The name compares as its extractors compare it: DOS's alone, the
// others', or (several systems) first the others', then DOS's.
int verdict_is_own_name(const char* name, const char* configured, const char* run_name, int kind) {
    // Either name may be null or empty and is then skipped; an empty one must not take part in the
    // comparison.
    const char* own[2] = {configured, run_name};
    bool dos = kind == LOCATE_DOS || locate_is_several(kind), others = kind != LOCATE_DOS;
    int found = VERDICT_NAME_OK;
    for (const char* o : own) {
        if (!o || !*o) continue;
        // A match by letters is final, while a match under DOS alone is only remembered: the
        // second name may still match by letters, and that stronger answer must win. With
        // `configured` equal only in DOS's form and `run_name` equal by letters, the result is
        // VERDICT_NAME_OWN, not VERDICT_NAME_OWN_DOS.
        if (others && verdict_same_letters(name, o)) return VERDICT_NAME_OWN;
        if (dos && verdict_same_to_dos(name, o)) found = others ? VERDICT_NAME_OWN_DOS : VERDICT_NAME_OWN;
    }
    return found;
}

// The naming rules go first, so a name that breaks one is reported for that even when it is also
// the program's own.
int verdict_name_refusal(const char* name, const char* configured, const char* run_name, int kind) {
    int rule = verdict_name_rule(name, kind);
    if (rule != VERDICT_NAME_OK) return rule;
    return verdict_is_own_name(name, configured, run_name, kind);
}

// What the header itself rules out goes before the name's refusal, which is the value from
// verdict_name_refusal. ARC_WHOLE here means only that nothing forbids extraction; no data has
// been decoded yet.
int verdict_refusal(const ArcReader* r, int name_refusal) {
    int refusal = arc_refusal(&r->entry.header);
    if (refusal != ARC_WHOLE) return refusal;
    return name_refusal != VERDICT_NAME_OK ? ARC_REFUSED_NAME : ARC_WHOLE;
}

int verdict_decode(ArcReader* r, DecodeSink* sink) {
    int verdict = arc_decode(r, sink, nullptr);
    // The flush must come before `failed` is read: the last bytes may still be in the buffer, and
    // their write can fail after the decoder has finished.
    sink_flush(sink);
    if (verdict == ARC_WRITE_FAILED || sink->failed) return ARC_WRITE_FAILED;
    // An entry whose data ends past the file's length is cut short, whatever the check of the
    // decoded bytes said: with `next` at 5000 in a file of 4800 bytes, a CRC mismatch becomes
    // ARC_CUT_SHORT. Too many bits keeps its own verdict, and a failed write has been returned
    // already.
    if (verdict != ARC_TOO_MANY_BITS && r->entry.next > r->length) return ARC_CUT_SHORT;
    return verdict;
}

// Each text is a predicate without a subject, since verdict_header_text puts "it " in front. A
// value with no case leaves the text empty.
void verdict_name_text(char* out, const char* name, int refusal) {
    VerdictOut o = verdict_out(out);
    switch (refusal) {
    case VERDICT_NAME_NOT_BARE:
        verdict_put(&o, "is not a name the extractor creates (a bare name of 1 to 12 printable bytes, not . or ..)");
        break;
    case VERDICT_NAME_DOS_DEVICE:
    case VERDICT_NAME_WINDOWS_DEVICE: {
        // The device as the system reads it: DOS's eight characters, or
        // Windows' part before the dot, without trailing blanks, in upper case.
        char device[ARC_NAME_SIZE + 1];
        int n = 0;
        if (refusal == VERDICT_NAME_DOS_DEVICE) {
            char stored[11];
            dos_stored_name(name, stored);
            for (; n < 8; n++) device[n] = stored[n];
        } else {
            // Stops at the first dot, so "con .txt" gives "CON " and, once the blank is stripped,
            // "CON". The size bound covers a name without a NUL; `device` has one byte more for
            // its own.
            for (; n < ARC_NAME_SIZE && name[n] && name[n] != '.'; n++)
                device[n] = static_cast<char>(to_upper(static_cast<unsigned char>(name[n])));
        }
        while (n > 0 && device[n - 1] == ' ') n--;
        device[n] = 0;
        verdict_put(&o, "names the device ");
        verdict_put(&o, device);
        verdict_put(&o, refusal == VERDICT_NAME_DOS_DEVICE ? " under DOS" : " under Windows");
        break;
    }
    case VERDICT_NAME_DOS_PATH: {
        char held[2] = {static_cast<char>(dos_name_reserved(name)), 0};
        verdict_put(&o, "holds '");
        verdict_put(&o, held);
        verdict_put(&o, "', from which DOS reads a drive or a directory");
        break;
    }
    case VERDICT_NAME_WINDOWS_CHARACTER: verdict_put(&o, "holds a character that Windows does not take in a name"); break;
    case VERDICT_NAME_WINDOWS_END: verdict_put(&o, "ends in a dot or a blank, which Windows drops"); break;
    case VERDICT_NAME_OWN: verdict_put(&o, "is the program's own name, which it never writes"); break;
    case VERDICT_NAME_OWN_DOS: verdict_put(&o, "is the program's own name under DOS, which it never writes"); break;
    default: break;
    }
}

void verdict_text(char* out, int verdict, const ArcReader* r, int name_refusal) {
    verdict_header_text(out, verdict, &r->entry.header, r->width_limit, name_refusal);
}

// Works from a bare header, so it needs no reader. `width` matters only for ARC_TOO_MANY_BITS and
// `name_refusal` only for ARC_REFUSED_NAME; other verdicts ignore them.
void verdict_header_text(char* out, int verdict, const ArcHeader* h, int width, int name_refusal) {
    VerdictOut o = verdict_out(out);
    switch (verdict) {
    case ARC_WHOLE: verdict_put(&o, "ok"); break;
    case ARC_DAMAGED: verdict_put(&o, "CRC mismatch, damaged"); break;
    case ARC_CUT_SHORT: verdict_put(&o, "data cut short"); break;
    case ARC_TOO_MANY_BITS:
        verdict_put(&o, "packed with too many bits (");
        verdict_number(&o, static_cast<uint64_t>(width));
        verdict_put(&o, ")");
        break;
    case ARC_UNFAMILIAR_TYPE:
    case ARC_ILLEGAL_TYPE:
        verdict_put(&o, "packing type ");
        verdict_number(&o, h->packing_type);
        verdict_put(&o, " cannot be extracted");
        break;
    case ARC_WRITE_FAILED: verdict_put(&o, "disk full or disk error"); break;
    case ARC_REFUSED_NAME: {
        // Needs a buffer of its own, because verdict_name_text starts its text afresh and would
        // wipe what `out` already holds.
        char why[VERDICT_TEXT_SIZE];
        verdict_name_text(why, h->name, name_refusal);
        verdict_put(&o, "refused by the extractor: it ");
        verdict_put(&o, why);
        break;
    }
    default: break;
    }
}

// The meaning of `at` depends on `next`: for ARC_PAST_FILE it is the offset the entry would reach,
// for the others the place where the entry or header at fault begins.
void verdict_problem_detail(char* out, int next, uint32_t at) {
    VerdictOut o = verdict_out(out);
    switch (next) {
    case ARC_PAST_FILE:
        verdict_put(&o, "it goes on past the end of the file (to offset ");
        verdict_number(&o, at);
        verdict_put(&o, ")");
        break;
    case ARC_PAST_LIMIT:
        verdict_put(&o, "the entry at offset ");
        verdict_number(&o, at);
        verdict_put(&o, " would run past offset ");
        verdict_number(&o, ARC_FILE_LIMIT);
        verdict_put(&o, ", the most a program file can use");
        break;
    case ARC_CORRUPT:
        verdict_put(&o, "damaged header at offset ");
        verdict_number(&o, at);
        break;
    case ARC_CUT_HEADER:
        verdict_put(&o, "header cut short at offset ");
        verdict_number(&o, at);
        break;
    default: break;
    }
}

void verdict_problem_text(char* out, int next, uint32_t at) {
    char detail[VERDICT_TEXT_SIZE];
    verdict_problem_detail(detail, next, at);
    VerdictOut o = verdict_out(out);
    // The wording rests on the order of the reader's codes: ARC_CORRUPT and the values above it
    // count as damage, those below as an archive left unread. A new code must be placed with that
    // in mind.
    verdict_put(&o, next >= ARC_CORRUPT ? "archive damaged: " : "archive not read to its end: ");
    verdict_put(&o, detail);
}

const char verdict_no_end_marker[] = "no end marker: the file may be cut short";

void verdict_unknown_image_text(char* out, const char* tool, const char* what) {
    VerdictOut o = verdict_out(out);
    verdict_put(&o, "not an extractor image this ");
    verdict_put(&o, tool);
    verdict_put(&o, " knows: what it does may differ from ");
    verdict_put(&o, what);
}

void verdict_unknown_part_text(char* out, LocateKind part, const char* tool, const char* what) {
    char text[VERDICT_TEXT_SIZE];
    verdict_unknown_image_text(text, tool, what);
    VerdictOut o = verdict_out(out);
    verdict_put(&o, "its ");
    verdict_put(&o, locate_system_text(part));
    verdict_put(&o, " image is ");
    verdict_put(&o, text);
}

// The good wording needs both no bad entry and a proper end. Three whole entries give "all 3
// entries whole"; if the walk broke off after them, the text is "0 of 3 entries damaged, archive
// damaged".
void verdict_summary_text(char* out, uint64_t count, uint64_t not_whole, int ended_early) {
    VerdictOut o = verdict_out(out);
    if (not_whole == 0 && !ended_early) {
        if (count == 0) {
            verdict_put(&o, "no entries");
        } else if (count == 1) {
            verdict_put(&o, "the one entry is whole");
        } else {
            verdict_put(&o, "all ");
            verdict_number(&o, count);
            verdict_put(&o, " entries whole");
        }
        return;
    }
    verdict_number(&o, not_whole);
    verdict_put(&o, " of ");
    verdict_number(&o, count);
    // The plural follows the total, not the damaged ones: "1 of 3 entries damaged", but "1 of 1
    // entry damaged".
    verdict_put(&o, count == 1 ? " entry damaged" : " entries damaged");
    if (ended_early) verdict_put(&o, ", archive damaged");
}

// The same of a program file for several systems, naming the image or
// the byte where the problem lies.
static void verdict_several_text(VerdictOut* o, int problem, const LocateInfo* info) {
    // These texts continue the kind that verdict_locate_text has just written, so each opens with
    // a blank or a comma. Three problems have a sentence of their own and return; the rest share
    // the ending below the switch.
    switch (problem) {
    case LOCATE_DISAGREES:
        verdict_put(o, " whose configuration blocks put its archive at byte ");
        verdict_number(o, info->block_offset);
        verdict_put(o, ", but whose last image ends at byte ");
        verdict_number(o, info->image_end);
        verdict_put(o, "; the two must agree, so nothing is read");
        return;
    case LOCATE_BLOCKS_DIFFER:
        verdict_put(o, " whose DOS image's configuration block ");
        // A block holds just the offset and the name, so when blocks differ with equal offsets it
        // is the name that differs.
        if (info->block_offset != info->other_offset) {
            verdict_put(o, "puts its archive at byte ");
            verdict_number(o, info->block_offset);
            verdict_put(o, ", but whose ");
            verdict_put(o, locate_system_text(info->fault));
            verdict_put(o, " image's at byte ");
            verdict_number(o, info->other_offset);
        } else {
            verdict_put(o, "names the program otherwise than its ");
            verdict_put(o, locate_system_text(info->fault));
            verdict_put(o, " image's");
        }
        verdict_put(o, "; every image's block must be the same, so nothing is read");
        return;
    case LOCATE_LAYOUT:
        verdict_put(o, ", but its byte ");
        verdict_number(o, info->fault_at);
        verdict_put(o, " is not what mksfx writes there for such a file; so nothing is read");
        return;
    default: break;
    }
    verdict_put(o, ", but ");
    // LOCATE_UNKNOWN as the fault stands for the header in front of the images, so there is no
    // system to name.
    if (info->fault == LOCATE_UNKNOWN) {
        verdict_put(o, problem == LOCATE_BAD_HEADERS ? "it ends inside its header" : locate_problem_text(problem));
    } else {
        verdict_put(o, "its ");
        verdict_put(o, locate_system_text(info->fault));
        verdict_put(o, " image ");
        verdict_put(o, locate_part_problem_text(problem));
    }
    verdict_put(o, "; so nothing is read");
}

void verdict_locate_text(char* out, int problem, const LocateInfo* info) {
    VerdictOut o = verdict_out(out);
    // This text stands alone, with no kind in front and no ending behind.
    if (problem == LOCATE_NOT_PROGRAM) {
        verdict_put(&o, locate_problem_text(problem));
        return;
    }
    if (info->kind != LOCATE_UNKNOWN) {
        verdict_put(&o, "a ");
        verdict_put(&o, locate_kind_text(info->kind));
    }
    // Must come before the LOCATE_DISAGREES test below, whose wording speaks of a single block and
    // a single image.
    if (locate_is_several(info->kind)) {
        verdict_several_text(&o, problem, info);
        return;
    }
    if (problem == LOCATE_DISAGREES) {
        verdict_put(&o, " whose configuration block puts its archive at byte ");
        verdict_number(&o, info->block_offset);
        verdict_put(&o, ", but whose headers say the image ends at byte ");
        verdict_number(&o, info->image_end);
        verdict_put(&o, "; the two must agree, so nothing is read");
        return;
    }
    verdict_put(&o, ", but ");
    verdict_put(&o, locate_problem_text(problem));
    verdict_put(&o, "; so nothing is read");
}
