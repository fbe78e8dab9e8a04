// Listing and testing archives over the reader core: the walk reads the
// headers and decodes the entries through one buffered file over the
// descriptor, as the extractor's walk does; every verdict and problem is
// worded by driver/verdict.h.
#include "builder/inspect.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/fileio.h"
#include "builder/say.h"
#include "builder/stub.h"
#include "decode/lzw_format.h"
#include "decode/sink.h"
#include "driver/genuine.h"
#include "driver/listing.h"
#include "driver/verdict.h"
#include "platform/platform.h"

std::string inspect_find_archive(int fd, uint64_t size, uint64_t* offset, LocateInfo* info) {
    int found = locate_archive(fileio_locate_read, &fd, size, info);
    if (found == LOCATE_FOUND) {
        *offset = info->archive_offset;
        return "";
    }
    // strerror takes errno from the failed read, so nothing that could change errno may come
    // between locate_archive and this line.
    if (found == LOCATE_READ_FAILED) return std::string("cannot be read: ") + strerror(errno);
    char text[VERDICT_TEXT_SIZE];
    verdict_locate_text(text, found, info);
    return text;
}

// The genuine images: those `--target` would build with, wherever it finds
// them; each is read (they are small) and its digests taken as those of a
// program file made from it, alone or with the other images.
static std::vector<GenuineImage> inspect_known_images() {
    std::vector<GenuineImage> known;
    // A target whose image is not found or does not open is skipped without a message. A program
    // file made from that image then gets the note of an unknown image, since its digests are not
    // in the list.
    for (const char* target : {"dos", "linux", "windows"}) {
        std::string looked;
        std::string path = stub_find_image(stub_image_name(target), &looked);
        if (path.empty()) continue;
        struct stat st;
        std::string reason;
        int fd = fileio_open_plain(path, &st, &reason);
        if (fd < 0) continue;
        GenuineImage forms[GENUINE_FORMS];
        // One image can give up to GENUINE_FORMS digests; n says how many were filled in, and the
        // insert below copies just those.
        int n = genuine_image_digests(fileio_locate_read, &fd, static_cast<uint64_t>(st.st_size), forms);
        known.insert(known.end(), forms, forms + n);
        close(fd);
    }
    return known;
}

std::vector<std::string> inspect_image_notes(int fd, const LocateInfo& info, const char* what) {
    std::vector<std::string> notes;
    if (info.kind == LOCATE_ARCHIVE || info.kind == LOCATE_UNKNOWN) return notes;
    std::vector<GenuineImage> known = inspect_known_images();
    // The lambda refers to `known` in place, so the list must be complete before the first digest
    // is compared.
    auto is_known = [&](const unsigned char* digest) {
        return genuine_known(digest, known.data(), static_cast<int>(known.size()));
    };
    unsigned char digest[GENUINE_DIGEST_SIZE];
    char text[VERDICT_TEXT_SIZE];
    if (!locate_is_several(info.kind)) {
        // The digest is compared only when it could be taken. A failed read skips is_known, which
        // would otherwise look at an unfilled buffer, and the image counts as unknown.
        if (genuine_digest(fileio_locate_read, &fd, 0, info.archive_offset, info.block_at, digest) && is_known(digest))
            return notes;
        verdict_unknown_image_text(text, "mksfx", what);
        notes.push_back(text);
        return notes;
    }
    // Here a known part is passed over and the loop goes on, so one file can give several notes,
    // in the order of its parts.
    for (uint32_t i = 0; i < info.parts; i++) {
        if (genuine_part_digest(fileio_locate_read, &fd, &info, i, digest) && is_known(digest)) continue;
        verdict_unknown_part_text(text, info.part[i].kind, "mksfx", what);
        notes.push_back(text);
    }
    return notes;
}

void inspect_walk_begin(InspectWalk* w, int fd, uint64_t size, uint64_t offset, const LocateInfo& info,
                        const std::string& path) {
    w->fd = fd;
    w->size = size;
    w->offset = offset;
    w->info = info;
    // "out/P.EXE" gives the run name "P.EXE"; a path without a slash is taken whole.
    size_t slash = path.rfind('/');
    w->run_name = slash == std::string::npos ? path : path.substr(slash + 1);
    // As large as the extractor's buffers on this kind of machine, over the
    // same unit.
    w->in_bytes.assign(65000, 0);
    w->out_bytes.assign(SFX_OUTPUT_UNITS * w->in_bytes.size(), 0);
    // Later calls are handed w->arc alone, so the buffer given here must stay where it is:
    // in_bytes is not to be resized while the walk goes on.
    arc_begin(&w->arc, fd, w->in_bytes.data(), static_cast<FarCount>(w->in_bytes.size()),
              static_cast<uint32_t>(offset));
    w->ended = ARC_ENTRY;
}

int inspect_walk_next(InspectWalk* w) {
    // The end is remembered: further calls return 0 without reading again, and `ended` keeps its
    // first reason for the functions that word it.
    if (w->ended != ARC_ENTRY) return 0;
    int found = arc_next(&w->arc);
    if (found == ARC_ENTRY) return 1;
    w->ended = found;
    return 0;
}

bool inspect_walk_early(const InspectWalk* w) {
    return verdict_ends_early(w->ended);
}

std::string inspect_walk_problem(const InspectWalk* w) {
    char text[VERDICT_TEXT_SIZE];
    verdict_problem_detail(text, w->ended, w->arc.entry.at);
    return text;
}

std::string inspect_walk_end_line(const InspectWalk* w) {
    // A missing end marker has a fixed line of its own and is asked for first; the texts below
    // give an offset, which that note does without.
    if (w->ended == ARC_END_OF_FILE) return verdict_no_end_marker;
    if (!inspect_walk_early(w)) return "";
    char text[VERDICT_TEXT_SIZE];
    verdict_problem_text(text, w->ended, w->arc.entry.at);
    return text;
}

std::string inspect_name(const ArcHeader& h) {
    std::string name;
    // The loop stops at the first zero byte or after ARC_NAME_SIZE bytes, so a name field without
    // a terminator is not read past its end.
    for (int i = 0; i < ARC_NAME_SIZE && h.name[i]; i++) {
        unsigned char c = static_cast<unsigned char>(h.name[i]);
        name += c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c);
    }
    return name;
}

std::string inspect_count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int inspect_name_refusal(const InspectWalk* w) {
    return verdict_name_refusal(w->arc.entry.header.name, w->info.self_name, w->run_name.c_str(), w->info.kind);
}

int inspect_decode(InspectWalk* w, int out_fd) {
    DecodeSink sink;
    // The sink gets the buffer as SFX_OUTPUT_UNITS units of in_bytes.size() bytes, whose product
    // is the size inspect_walk_begin gave out_bytes. The two must change together.
    sink_begin(&sink, out_fd, w->out_bytes.data(), static_cast<FarCount>(w->in_bytes.size()), SFX_OUTPUT_UNITS);
    return verdict_decode(&w->arc, &sink);
}

std::string inspect_verdict_text(const InspectWalk* w, int verdict, int name_refusal) {
    char text[VERDICT_TEXT_SIZE];
    verdict_text(text, verdict, &w->arc, name_refusal);
    return text;
}

// The width byte is read as the type 8 decoder reads it first.
std::string inspect_refusal(int fd, const ArcReadEntry& e) {
    const ArcHeader& h = e.header;
    int verdict = arc_refusal(&h);
    unsigned char limit = 0;
    uint64_t data = e.at + arc_header_size(h.packing_type);
    // An empty entry has no width byte, so the size is tested before the read; without that, the
    // byte read would belong to whatever follows the entry. The byte read stays in `limit` for the
    // text below.
    if (verdict == ARC_WHOLE && h.packing_type == 8 && h.compressed_size > 0 && fileio_pread(fd, &limit, 1, data) == 1 &&
        limit > LZW_MAX_WIDTH)
        verdict = ARC_TOO_MANY_BITS;
    if (verdict == ARC_WHOLE) return "";
    char text[VERDICT_TEXT_SIZE];
    verdict_header_text(text, verdict, &h, limit, VERDICT_NAME_OK);
    return text;
}

int inspect_list(InspectWalk* w) {
    say_out("%s", list_heading);
    ListTotals totals = {0, 0, 0, 0};
    char line[LIST_LINE_SIZE];
    while (inspect_walk_next(w)) {
        const ArcReadEntry& e = w->arc.entry;
        list_entry(line, &e.header, &totals);
        std::string name = inspect_name(e.header);
        // `next` is where the following header would start. An entry whose data should end at 5000
        // in a file of 4800 bytes is still listed, with the note behind it.
        if (e.next > w->size) say_out("%s%-12s  (data cut short)\n", line, name.c_str());
        else say_out("%s%s\n", line, name.c_str());
    }
    list_totals(line, &totals);
    say_out("%s", line);
    std::string end = inspect_walk_end_line(w);
    if (!end.empty()) say_out("%s\n", end.c_str());
    return inspect_walk_early(w) ? 1 : 0;
}

int inspect_test(InspectWalk* w, bool quiet, Meter* meter) {
    // Decoding makes no meter_add calls: progress is read from the descriptor's position, counted
    // from the start of the archive.
    meter_watch(meter, w->fd, w->offset);
    uint64_t not_whole = 0, count = 0;
    while (inspect_walk_next(w)) {
        int name_refusal = inspect_name_refusal(w);
        int verdict = verdict_refusal(&w->arc, name_refusal);
        // An entry refused for its name or header is not decoded; it keeps the refusal as its
        // verdict and counts as not whole.
        if (verdict == ARC_WHOLE) verdict = inspect_decode(w, SINK_DISCARD);
        if (verdict != ARC_WHOLE) not_whole++;
        count++;
        if (verdict != ARC_WHOLE || !quiet)
            say_out("%-12s  %s\n", inspect_name(w->arc.entry.header).c_str(),
                    inspect_verdict_text(w, verdict, name_refusal).c_str());
    }
    // The meter is taken off the descriptor before the closing lines are printed, so it no longer
    // depends on a descriptor that the caller owns and closes.
    meter_watch(meter, -1, 0);
    std::string end = inspect_walk_end_line(w);
    if (!end.empty()) say_out("%s\n", end.c_str());
    char summary[VERDICT_TEXT_SIZE];
    verdict_summary_text(summary, count, not_whole, inspect_walk_early(w));
    say_out("%s\n", summary);
    // Both conditions are needed: a damaged header can end the walk after entries that were each
    // whole, and that still gives 1.
    return not_whole == 0 && !inspect_walk_early(w) ? 0 : 1;
}
