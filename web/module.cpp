// The page's module (see module.h): the archive found by driver/locate, as
// the builder's inspectors find it, its image held against the genuine
// images of this build, its headers read and each entry judged by the
// reader core and driver/verdict, through the extractor's own decoders and
// the name rules of the file's target. The reader reads the page's file
// through the platform; the decoders' sink discards what a test decodes,
// or fills the page's output when an entry is extracted.
#include "web/module.h"

#include <string.h>

#include "decode/sink.h"
#include "driver/genuine.h"
#include "driver/locate.h"
#include "driver/verdict.h"
#include "platform/platform.h"

// The digests of the images this build made (cmake/genuine.cpp writes
// them), for every target it made one for, in every form a program file
// holds them.
#include "genuine_images.h"

struct WebWalk {
    uint64_t size;
    LocateInfo located;
    int found;
    int ended;  // ArcNext that ended the walk; ARC_ENTRY while it goes on
    char run_name[64];
    ArcReader arc;
    char name[ARC_NAME_SIZE + 1];  // the current entry's, NUL-terminated
    unsigned char rle;             // the run-length literal as it starts
    int name_refusal;              // VerdictName of the current entry
};

static WebWalk web_walk;
static unsigned char web_in_bytes[65000], web_out_bytes[65000];
static char web_text[VERDICT_TEXT_SIZE];

const char* web_codes() {
    return "FOUND 0\nWHOLE 0\nDAMAGED 1\nTOO_MANY_BITS 2\nWRITE_FAILED 3\nCUT_SHORT 4\nUNFAMILIAR_TYPE 5\n"
           "ILLEGAL_TYPE 6\nREFUSED_NAME 7\nNO_ENTRY 8\n";
}

static_assert(LOCATE_FOUND == 0 && ARC_WHOLE == 0 && ARC_DAMAGED == 1 && ARC_TOO_MANY_BITS == 2 &&
                  ARC_WRITE_FAILED == 3 && ARC_CUT_SHORT == 4 && ARC_UNFAMILIAR_TYPE == 5 && ARC_ILLEGAL_TYPE == 6 &&
                  ARC_REFUSED_NAME == 7 && WEB_NO_ENTRY == 8,
              "web_codes names every code as it is");

static long web_locate_read(void* context, uint64_t at, unsigned char* dest, uint32_t n) {
    (void)context;
    return wasm_input_read(at, dest, n);
}

int web_open(double size, const char* name) {
    WebWalk* w = &web_walk;
    memset(w, 0, sizeof *w);
    w->size = static_cast<uint64_t>(size);
    size_t n = strlen(name);
    if (n >= sizeof w->run_name) n = sizeof w->run_name - 1;
    memcpy(w->run_name, name, n);
    wasm_input_begin(w->size);
    w->found = locate_archive(web_locate_read, nullptr, w->size, &w->located);
    arc_begin(&w->arc, open_read(""), web_in_bytes, sizeof web_in_bytes, w->located.archive_offset);
    w->ended = w->found == LOCATE_FOUND ? ARC_ENTRY : ARC_END;
    return w->found;
}

int web_kind() {
    return web_walk.located.kind;
}

const char* web_kind_text() {
    return locate_kind_text(web_walk.located.kind);
}

double web_archive_offset() {
    return web_walk.located.archive_offset;
}

const char* web_locate_text() {
    if (web_walk.found == LOCATE_FOUND) return "";
    if (web_walk.found == LOCATE_READ_FAILED) return "it could not be read";
    verdict_locate_text(web_text, web_walk.found, &web_walk.located);
    return web_text;
}

// Parts into the module's text, as far as it holds them.
static const char* web_join(const char* a, const char* b, const char* c) {
    const char* parts[3] = {a, b, c};
    size_t n = 0;
    for (const char* part : parts)
        for (; *part && n + 1 < sizeof web_text; part++) web_text[n++] = *part;
    web_text[n] = 0;
    return web_text;
}

// The same of a program file for several systems, naming the extractor at
// fault where the problem lies in one of them.
static const char* web_several_plain(int problem, const LocateInfo* info) {
    switch (problem) {
    case LOCATE_LAYOUT:
        return "is not laid out as this tool lays out a program file for several systems, so nothing in it is read";
    case LOCATE_BLOCKS_DIFFER:
        return "has extractors that disagree on where its archive starts or on the program's name; such a file may "
               "hide a second archive, so nothing in it is read";
    case LOCATE_DISAGREES:
        return "has extractors that put its archive elsewhere than where the last of them ends; such a file may "
               "hide a second archive, so nothing in it is read";
    default: break;
    }
    if (info->fault == LOCATE_UNKNOWN) return "is cut short inside its header";
    const char* system = locate_system_text(info->fault);
    switch (problem) {
    case LOCATE_NO_BLOCK:
        return web_join("is not a program file made by this tool: its ", system, " extractor carries no archive");
    case LOCATE_BLOCKS: return web_join("has a damaged ", system, " extractor: it says twice where its archive starts");
    case LOCATE_UNCONFIGURED: return web_join("holds a ", system, " extractor with no archive behind it");
    default: return web_join("is cut short inside its ", system, " extractor, or that extractor is damaged");
    }
}

const char* web_locate_plain(int problem) {
    const LocateInfo* info = &web_walk.located;
    if (locate_is_several(info->kind) && problem != LOCATE_FOUND && problem != LOCATE_READ_FAILED)
        return web_several_plain(problem, info);
    switch (problem) {
    case LOCATE_FOUND: return "holds an archive";
    case LOCATE_READ_FAILED: return "could not be read";
    case LOCATE_NOT_PROGRAM: return "is neither a program file made by this tool nor an archive";
    case LOCATE_BAD_HEADERS: return "is cut short inside its extractor, or its extractor is damaged";
    case LOCATE_NO_BLOCK: return "is not a program file made by this tool: it carries no archive";
    case LOCATE_BLOCKS: return "has a damaged extractor: it says twice where its archive starts";
    case LOCATE_UNCONFIGURED: return "is an extractor with no archive behind it";
    case LOCATE_DISAGREES:
        return "has an extractor that puts its archive elsewhere than where the extractor ends; "
               "such a file may hide a second archive, so nothing in it is read";
    default: return "holds no archive that can be found";
    }
}

// A program file for several systems gets a line for each image the page
// does not know.
const char* web_image_note() {
    static char notes[LOCATE_PARTS * VERDICT_TEXT_SIZE];
    const LocateInfo* info = &web_walk.located;
    if (web_walk.found != LOCATE_FOUND || info->kind == LOCATE_ARCHIVE) return "";
    unsigned char digest[GENUINE_DIGEST_SIZE];
    int count = static_cast<int>(sizeof genuine_images / sizeof genuine_images[0]) - 1;
    if (!locate_is_several(info->kind)) {
        if (genuine_digest(web_locate_read, nullptr, 0, info->archive_offset, info->block_at, digest) &&
            genuine_known(digest, genuine_images, count))
            return "";
        verdict_unknown_image_text(web_text, "page", "this listing");
        return web_text;
    }
    size_t n = 0;
    for (uint32_t i = 0; i < info->parts; i++) {
        if (genuine_part_digest(web_locate_read, nullptr, info, i, digest) &&
            genuine_known(digest, genuine_images, count))
            continue;
        verdict_unknown_part_text(web_text, info->part[i].kind, "page", "this listing");
        if (n > 0) notes[n++] = '\n';
        size_t k = strlen(web_text);
        memcpy(notes + n, web_text, k);
        n += k;
    }
    notes[n] = 0;
    return notes;
}

int web_next() {
    WebWalk* w = &web_walk;
    if (w->ended != ARC_ENTRY) return 0;
    int found = arc_next(&w->arc);
    if (found != ARC_ENTRY) {
        w->ended = found;
        return 0;
    }
    const ArcHeader* h = &w->arc.entry.header;
    memcpy(w->name, h->name, ARC_NAME_SIZE);
    w->name[ARC_NAME_SIZE] = 0;
    w->rle = w->arc.rle_last;
    w->name_refusal = verdict_name_refusal(h->name, w->located.self_name, w->run_name, w->located.kind);
    return 1;
}

int web_ended_early() {
    return verdict_ends_early(web_walk.ended);
}

const char* web_end_text() {
    if (web_walk.ended == ARC_END_OF_FILE) return verdict_no_end_marker;
    if (!web_ended_early()) return "";
    verdict_problem_text(web_text, web_walk.ended, web_walk.arc.entry.at);
    return web_text;
}

const char* web_summary_text(double count, double not_whole) {
    verdict_summary_text(web_text, static_cast<uint64_t>(count), static_cast<uint64_t>(not_whole), web_ended_early());
    return web_text;
}

const char* web_entry_name() {
    return web_walk.name;
}

static const ArcHeader* web_header() {
    return &web_walk.arc.entry.header;
}

// What the page may save under: the rule every target applies, and the
// module's platform rule of what no system a download lands on takes.
static int web_name_saves(const char* name) {
    return arc_name_is_bare(name) && !name_is_reserved(name);
}

int web_entry_name_is_safe() {
    return web_name_saves(web_header()->name);
}

int web_entry_type() {
    return web_header()->packing_type;
}

double web_entry_packed() {
    return web_header()->compressed_size;
}

double web_entry_unpacked() {
    return web_header()->unpacked_size;
}

int web_entry_date() {
    return web_header()->date;
}

int web_entry_time() {
    return web_header()->time;
}

int web_entry_crc() {
    return web_header()->crc;
}

double web_entry_offset() {
    return web_walk.arc.entry.at;
}

int web_entry_cut_short() {
    return web_walk.arc.entry.next > web_walk.size;
}

int web_entry_rle() {
    return web_walk.rle;
}

int web_entry_refusal() {
    return verdict_refusal(&web_walk.arc, web_walk.name_refusal);
}

// Decodes the current entry into `out_fd` (the page's output, or
// SINK_DISCARD) and judges it.
static int web_decode(int out_fd) {
    DecodeSink sink;
    sink_begin(&sink, out_fd, web_out_bytes, sizeof web_out_bytes, 1);
    return verdict_decode(&web_walk.arc, &sink);
}

int web_test() {
    int refusal = web_entry_refusal();
    return refusal != ARC_WHOLE ? refusal : web_decode(SINK_DISCARD);
}

const char* web_verdict_text(int verdict) {
    verdict_text(web_text, verdict, &web_walk.arc, web_walk.name_refusal);
    return web_text;
}

int web_verdict_saves(int verdict) {
    return verdict == ARC_WHOLE || verdict == ARC_DAMAGED || verdict == ARC_CUT_SHORT || verdict == ARC_REFUSED_NAME;
}

int web_extract(double offset, int rle) {
    WebWalk* w = &web_walk;
    w->arc.next = static_cast<uint32_t>(offset);
    w->ended = ARC_ENTRY;
    if (web_next() != 1) return WEB_NO_ENTRY;
    w->arc.rle_last = w->rle = static_cast<unsigned char>(rle);
    int refusal = arc_refusal(web_header());
    return refusal != ARC_WHOLE ? refusal : web_decode(create_file(w->name, 0));
}

// Every byte the name rules refuse as '_', then a '_' in front while the
// platform still takes it for something other than a file.
const char* web_entry_safe_name() {
    static char safe[ARC_NAME_SIZE];
    const char* name = web_header()->name;
    if (web_name_saves(name)) return web_walk.name;
    int len = 0;
    for (; len < ARC_NAME_SIZE - 1 && name[len]; len++) {
        unsigned char c = static_cast<unsigned char>(name[len]);
        int refused = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '<' || c == '>' ||
                      c == '"' || c == '|' || c == '?' || c == '*';
        safe[len] = refused ? '_' : static_cast<char>(c);
    }
    safe[len] = 0;
    // No dot in front either, which would hide the file (and which browsers drop).
    for (int i = 0; i < len && safe[i] == '.'; i++) safe[i] = '_';
    while (len > 0 && (safe[len - 1] == '.' || safe[len - 1] == ' ')) safe[--len] = 0;
    for (int tries = 0; len > 0 && tries < 2 && !web_name_saves(safe); tries++) {
        if (len == ARC_NAME_SIZE - 1) safe[--len] = 0;
        memmove(safe + 1, safe, static_cast<size_t>(len) + 1);
        safe[0] = '_';
        len++;
    }
    int letters = 0;
    for (int i = 0; i < len; i++) letters += safe[i] != '_' && safe[i] != '.' && safe[i] != ' ';
    return letters > 0 && web_name_saves(safe) ? safe : "UNNAMED";
}
