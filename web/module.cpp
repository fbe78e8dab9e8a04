// The page's module (see module.h): the archive found and its headers read
// by driver/locate, as the builder's inspectors find and read them, and
// each entry judged as `mksfx --test` judges it, through the extractor's
// own decoders and name rules. `in_file` reads the page's file through the
// platform; the decoders' sink discards what a test decodes, or fills the
// page's output when an entry is extracted.
#include "web/module.h"

#include <string.h>

#include "bufio/bufio.h"
#include "decode/entry.h"
#include "decode/sink.h"
#include "driver/archive.h"
#include "driver/extract.h"
#include "driver/locate.h"
#include "platform/platform.h"

struct WebEntry {
    LocateEntry found;
    char name[ARC_NAME_SIZE + 1];
    unsigned char rle;  // the run-length stage's last literal as it starts
    int width;
};

struct WebWalk {
    uint64_t size;
    LocateInfo located;
    int found;
    uint64_t at;  // of the next header
    int ended;
    int problem;
    uint64_t problem_at;
    unsigned char rle;  // carried from entry to entry
};

static WebWalk web_walk;
static WebEntry web_entry;
static unsigned char web_in_bytes[65000], web_out_bytes[65000];

static long web_locate_read(void* context, uint64_t at, unsigned char* dest, uint32_t n) {
    (void)context;
    return wasm_input_read(at, dest, n);
}

// The header at `at`, with the entry's name as a string.
static int web_read_header(uint64_t at, WebEntry* e) {
    int r = locate_read_header(web_locate_read, nullptr, web_walk.size, at, &e->found);
    if (r != LOCATE_HEADER_ENTRY) return r;
    memcpy(e->name, e->found.header.name, ARC_NAME_SIZE);
    e->name[ARC_NAME_SIZE] = 0;
    e->width = 0;
    return r;
}

int web_open(double size) {
    memset(&web_walk, 0, sizeof web_walk);
    web_walk.size = static_cast<uint64_t>(size);
    wasm_input_begin(web_walk.size);
    in_file.fd = open_read("");
    bf_init(&in_file, web_in_bytes, sizeof web_in_bytes);
    int problem = locate_archive(web_locate_read, nullptr, web_walk.size, &web_walk.located);
    web_walk.at = web_walk.located.archive_offset;
    web_walk.ended = problem != LOCATE_FOUND;
    return problem;
}

int web_kind() {
    return web_walk.located.kind;
}

double web_archive_offset() {
    return web_walk.located.archive_offset;
}

const char* web_locate_text(int problem) {
    return locate_problem_text(problem);
}

const char* web_locate_plain(int problem) {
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

double web_block_offset() {
    return web_walk.located.block_offset;
}

double web_image_end() {
    return static_cast<double>(web_walk.located.image_end);
}

// What a header read that found no entry says of the walk (LocateHeader).
static const int web_read_problem[] = {WEB_PROBLEM_NONE, WEB_PROBLEM_NONE, WEB_PROBLEM_DAMAGED_HEADER,
                                       WEB_PROBLEM_HEADER_CUT_SHORT, WEB_PROBLEM_PAST_FILE,
                                       WEB_PROBLEM_PAST_LIMIT};

int web_next() {
    WebWalk* w = &web_walk;
    if (w->ended) return 0;
    w->ended = 1;
    int r = web_read_header(w->at, &web_entry);
    if (r != LOCATE_HEADER_ENTRY) {
        w->problem = web_read_problem[r];
        w->problem_at = w->at;
        return 0;
    }
    w->ended = 0;
    w->at = web_entry.found.next_offset;
    web_entry.rle = w->rle;
    return 1;
}

int web_problem() {
    return web_walk.problem;
}

double web_problem_offset() {
    return static_cast<double>(web_walk.problem_at);
}

const char* web_entry_name() {
    return web_entry.name;
}

int web_entry_name_is_safe() {
    return extract_name_is_safe(web_entry.found.header.name);
}

int web_entry_type() {
    return web_entry.found.header.packing_type;
}

double web_entry_packed() {
    return web_entry.found.header.compressed_size;
}

double web_entry_unpacked() {
    return web_entry.found.header.unpacked_size;
}

int web_entry_date() {
    return web_entry.found.header.date;
}

int web_entry_time() {
    return web_entry.found.header.time;
}

int web_entry_crc() {
    return web_entry.found.header.crc;
}

double web_entry_offset() {
    return static_cast<double>(web_entry.found.header_offset);
}

int web_entry_cut_short() {
    return web_entry.found.cut_short;
}

int web_entry_rle() {
    return web_entry.rle;
}

int web_entry_width() {
    return web_entry.width;
}

// Decodes the entry into `out_fd` (the output buffer, or SINK_DISCARD) and
// judges it; `*rle` is the run-length literal before and after.
static int web_decode(WebEntry* e, int out_fd, unsigned char* rle) {
    const ArcHeader* h = &e->found.header;
    unsigned width = 0;
    switch (locate_decodable(web_locate_read, nullptr, &e->found, &width)) {
    case LOCATE_REFUSED_TYPE: return WEB_REFUSED_TYPE;
    case LOCATE_TOO_MANY_BITS: e->width = static_cast<int>(width); return WEB_TOO_MANY_BITS;
    default: break;
    }
    bf_seek(&in_file, static_cast<int64_t>(e->found.data_offset), 0);
    DecodeSink sink;
    sink_begin(&sink, out_fd, web_out_bytes, sizeof web_out_bytes, 1);
    DecodeEntry d;
    decode_begin(&d, &in_file, &sink, h->packing_type, h->compressed_size, h->unpacked_size, h->crc, *rle);
    DecodeResult result = decode_entry(&d);
    *rle = d.rle.last;
    sink_flush(&sink);
    if (result == DECODE_WRITE_FAILED || sink.failed) return WEB_WRITE_FAILED;
    if (result == DECODE_TOO_MANY_BITS) {
        e->width = d.width_limit;
        return WEB_TOO_MANY_BITS;
    }
    if (e->found.cut_short) return WEB_CUT_SHORT;
    return result == DECODE_WHOLE ? WEB_WHOLE : WEB_DAMAGED;
}

int web_test() {
    return web_decode(&web_entry, SINK_DISCARD, &web_walk.rle);
}

int web_extract(double offset, int rle) {
    if (web_read_header(static_cast<uint64_t>(offset), &web_entry) != LOCATE_HEADER_ENTRY) return WEB_NO_ENTRY;
    unsigned char last = static_cast<unsigned char>(rle);
    web_entry.rle = last;
    return web_decode(&web_entry, create_file(web_entry.name, 0), &last);
}

// Every byte the name rules refuse as '_', then a '_' in front while the
// platform still takes it for something other than a file.
const char* web_entry_safe_name() {
    static char safe[ARC_NAME_SIZE];
    if (extract_name_is_safe(web_entry.found.header.name)) return web_entry.name;
    int len = 0;
    for (const char* name = web_entry.found.header.name; len < ARC_NAME_SIZE - 1 && name[len]; len++) {
        unsigned char c = static_cast<unsigned char>(name[len]);
        int refused = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '<' || c == '>' ||
                      c == '"' || c == '|' || c == '?' || c == '*';
        safe[len] = refused ? '_' : static_cast<char>(c);
    }
    safe[len] = 0;
    // No dot in front either, which would hide the file (and which browsers drop).
    for (int i = 0; i < len && safe[i] == '.'; i++) safe[i] = '_';
    while (len > 0 && (safe[len - 1] == '.' || safe[len - 1] == ' ')) safe[--len] = 0;
    for (int tries = 0; len > 0 && tries < 2 && !extract_name_is_safe(safe); tries++) {
        if (len == ARC_NAME_SIZE - 1) safe[--len] = 0;
        memmove(safe + 1, safe, static_cast<size_t>(len) + 1);
        safe[0] = '_';
        len++;
    }
    int letters = 0;
    for (int i = 0; i < len; i++) letters += safe[i] != '_' && safe[i] != '.' && safe[i] != ' ';
    return letters > 0 && extract_name_is_safe(safe) ? safe : "UNNAMED";
}
