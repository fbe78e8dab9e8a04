// Listing and testing archives. The walk reads each header with pread, as
// the extractor's walk reads it; the test hands each entry to `decode_entry`
// with `in_file` over the file and a sink that discards what it gets.
#include "builder/inspect.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "builder/fileio.h"
#include "builder/say.h"
#include "bufio/bufio.h"
#include "decode/sink.h"
#include "driver/extract.h"
#include "driver/listing.h"
#include "platform/platform.h"

const size_t INSPECT_CHUNK = 65536;

static std::string inspect_offset_text(uint64_t at) {
    return "offset " + std::to_string(at);
}

std::string inspect_find_archive(int fd, uint64_t size, uint64_t* offset, LocateInfo* info) {
    int found = locate_archive(fileio_locate_read, &fd, size, info);
    std::string kind = info->kind == LOCATE_UNKNOWN ? "" : std::string("a ") + locate_kind_text(info->kind);
    switch (found) {
    case LOCATE_FOUND:
        *offset = info->archive_offset;
        return "";
    case LOCATE_READ_FAILED: return std::string("cannot be read: ") + strerror(errno);
    case LOCATE_NOT_PROGRAM: return locate_problem_text(found);
    case LOCATE_DISAGREES:
        return kind + " whose configuration block puts its archive at byte " +
               std::to_string(info->block_offset) + ", but whose headers say the image ends at byte " +
               std::to_string(info->image_end) + "; the two must agree, so nothing is read";
    default: return kind + ", but " + locate_problem_text(found) + "; so nothing is read";
    }
}

void inspect_walk_begin(InspectWalk* w, int fd, uint64_t size, uint64_t offset) {
    w->fd = fd;
    w->size = size;
    w->offset = w->at = offset;
    w->ended = false;
    w->beyond = false;
    w->problem.clear();
}

static int inspect_walk_beyond(InspectWalk* w, const std::string& why) {
    w->beyond = true;
    w->problem = why;
    return 0;
}

int inspect_walk_next(InspectWalk* w, LocateEntry* e) {
    if (w->ended) return 0;
    w->ended = true;
    switch (locate_read_header(fileio_locate_read, &w->fd, w->size, w->at, e)) {
    case LOCATE_HEADER_ENTRY:
        w->ended = false;
        w->at = e->next_offset;
        return 1;
    case LOCATE_HEADER_END: return 0;
    case LOCATE_HEADER_DAMAGED: w->problem = "damaged header at " + inspect_offset_text(w->at); return 0;
    case LOCATE_HEADER_CUT_SHORT: w->problem = "header cut short at " + inspect_offset_text(w->at); return 0;
    case LOCATE_HEADER_PAST_FILE:
        return inspect_walk_beyond(w, "it goes on past the end of the file (to " + inspect_offset_text(w->at) + ")");
    default:
        return inspect_walk_beyond(w, "the entry at " + inspect_offset_text(w->at) + " would run past offset " +
                                          std::to_string(ARC_FILE_LIMIT) + ", the most a program file can use");
    }
}

std::string inspect_walk_problem(const InspectWalk* w) {
    return (w->beyond ? "archive not read to its end: " : "archive damaged: ") + w->problem;
}

std::string inspect_name(const ArcHeader& h) {
    std::string name;
    for (int i = 0; i < ARC_NAME_SIZE && h.name[i]; i++) {
        unsigned char c = static_cast<unsigned char>(h.name[i]);
        name += c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c);
    }
    return name;
}

std::string inspect_count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int inspect_list(InspectWalk* w) {
    say_out("%s", list_heading);
    ListTotals totals = {0, 0, 0, 0};
    char line[LIST_LINE_SIZE];
    LocateEntry e;
    while (inspect_walk_next(w, &e)) {
        list_entry(line, &e.header, &totals);
        std::string name = inspect_name(e.header);
        if (e.cut_short) say_out("%s%-12s  (data cut short)\n", line, name.c_str());
        else say_out("%s%s\n", line, name.c_str());
    }
    list_totals(line, &totals);
    say_out("%s", line);
    if (w->problem.empty()) return 0;
    say_out("%s\n", inspect_walk_problem(w).c_str());
    return 1;
}

// The output buffer as large as the extractor's on this kind of machine,
// over the same unit.
enum { INSPECT_UNIT = 65000 };
static unsigned char inspect_in_bytes[INSPECT_UNIT], inspect_out_bytes[SFX_OUTPUT_UNITS * INSPECT_UNIT];
static unsigned char inspect_rle_last;

void inspect_decode_begin(int in_fd) {
    inspect_rle_last = 0;
    in_file.fd = in_fd;
    bf_init(&in_file, inspect_in_bytes, sizeof inspect_in_bytes);
}

void inspect_decode_end() {
    in_file.fd = 0;
}

std::string inspect_refusal(int fd, const LocateEntry& e) {
    unsigned width = 0;
    switch (locate_decodable(fileio_locate_read, &fd, &e, &width)) {
    case LOCATE_REFUSED_TYPE:
        return "packing type " + std::to_string(e.header.packing_type) + " cannot be extracted";
    case LOCATE_TOO_MANY_BITS: return "packed with too many bits (" + std::to_string(width) + ")";
    default: return "";
    }
}

std::string inspect_decode_entry(const LocateEntry& e, int out_fd, DecodeResult* result) {
    const ArcHeader& h = e.header;
    bf_seek(&in_file, static_cast<int64_t>(e.data_offset), 0);
    DecodeSink sink;
    sink_begin(&sink, out_fd, inspect_out_bytes, INSPECT_UNIT, SFX_OUTPUT_UNITS);
    DecodeEntry d;
    decode_begin(&d, &in_file, &sink, h.packing_type, h.compressed_size, h.unpacked_size, h.crc,
                 inspect_rle_last);
    *result = decode_entry(&d);
    inspect_rle_last = d.rle.last;
    sink_flush(&sink);
    if (*result == DECODE_WRITE_FAILED || sink.failed) {
        *result = DECODE_WRITE_FAILED;
        return "disk full or disk error";
    }
    if (*result == DECODE_TOO_MANY_BITS) return "packed with too many bits (" + std::to_string(d.width_limit) + ")";
    if (e.cut_short) return "data cut short";
    if (*result != DECODE_WHOLE) return "CRC mismatch, damaged";
    return "";
}

int inspect_test(InspectWalk* w, bool quiet, Meter* meter) {
    inspect_decode_begin(w->fd);
    meter_watch(meter, w->fd, w->offset);
    uint64_t damaged = 0, count = 0;
    LocateEntry e;
    while (inspect_walk_next(w, &e)) {
        std::string verdict = inspect_refusal(w->fd, e);
        DecodeResult result;
        if (verdict.empty()) verdict = inspect_decode_entry(e, SINK_DISCARD, &result);
        if (!verdict.empty()) damaged++;
        count++;
        if (!verdict.empty() || !quiet)
            say_out("%-12s  %s\n", inspect_name(e.header).c_str(), verdict.empty() ? "ok" : verdict.c_str());
    }
    meter_watch(meter, -1, 0);
    inspect_decode_end();
    if (!w->problem.empty()) say_out("%s\n", inspect_walk_problem(w).c_str());
    if (damaged == 0 && w->problem.empty()) {
        if (count == 0) say_out("no entries\n");
        else if (count == 1) say_out("the one entry is whole\n");
        else say_out("all %llu entries whole\n", static_cast<unsigned long long>(count));
        return 0;
    }
    say_out("%llu of %s damaged%s\n", static_cast<unsigned long long>(damaged),
            inspect_count(count, "entry", "entries").c_str(), w->problem.empty() ? "" : ", archive damaged");
    return 1;
}
