// The page's maker (see maker.h): mksfx's rules over the files the page
// hands in, one candidate at a time, the candidates' data handed back to
// the page as it is made.
#include "web/maker.h"

#include <emscripten.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "builder/arc_writer.h"
#include "builder/candidates.h"
#include "builder/input_rules.h"
#include "builder/names.h"
#include "builder/stub_block.h"
#include "driver/archive.h"
#include "encode/pack.h"

// The extractor images this build made (cmake/genuine.cpp writes them),
// by the name of their target.
struct MakerImage {
    // May be null; maker_image_of passes over such an entry.
    const char* target;
    const unsigned char* bytes;
    size_t size;
};
#include "maker_images.h"

// The candidate's data to the page.
EM_JS(void, maker_page_put, (const unsigned char* p, int n), {
    Module.sfxMakerPut(HEAPU8.subarray(p, p + n));
});

// The page gets a view of the module's memory, not a copy, so it has to copy the bytes before the
// call returns if it wants to keep them.
static void maker_put(PackWriter* w, const unsigned char* p, size_t n) {
    (void)w;
    maker_page_put(p, static_cast<int>(n));
}

// One candidate's state: its size as it goes, its CRC over the bytes fed.
struct MakerCandidate {
    CandidateOut out;
    uint64_t read;
    uint16_t crc;
    // Set only when the whole file was read and the output did not give up; maker_file_choose
    // treats the others as given up.
    bool complete;
};

// All state between the page's calls. A run goes maker_begin, maker_add for the files,
// maker_check, and on 0 the files in turn: maker_file_begin, the candidates, then
// maker_file_choose, with the store calls when that returns -1. maker_end closes it.
struct MakerRun {
    std::string target, name;
    NamesTarget names;
    Packing how;
    bool date_bad;
    InputRules rules;
    std::vector<InputFile> added;
    std::vector<time_t> mtimes;     // of `added`
    std::vector<size_t> walk;       // `added` in the order of a walk
    InputsChecked checked;
    std::vector<std::string> problems;
    std::string problem_text, warning_text, mapped_text, over_limit;
    std::vector<unsigned char> image;
    // The current file.
    size_t file;
    Candidate list[CANDIDATES_MAX];
    int count;
    MakerCandidate candidates[CANDIDATES_MAX];
    int running;                    // the candidate fed, by its index in `list`
    // The smallest finished size for the current file, UINT64_MAX until a candidate completes. The
    // candidates here run one after another, so relaxed order is enough.
    std::atomic<uint64_t> smallest;
    uint64_t stored_read;
    uint16_t stored_crc;
    unsigned char header[ARC_HEADER_SIZE];
    size_t header_size;
    // Size of the program file so far: the configured image, then header and data of the files
    // settled, and at last the end marker.
    uint64_t written;
};

static MakerRun maker_run;
// The one input buffer. The page fills it through maker_buffer, and maker_feed and
// maker_store_feed read its first n bytes, so n must not exceed MAKER_BUFFER.
static unsigned char maker_bytes[MAKER_BUFFER];
static PackWriter maker_to_page = {maker_put, nullptr};
static std::unique_ptr<PackEncoder> maker_encoder;

static std::string maker_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

void maker_begin(const char* target, const char* packing, int width, int greedy, int short_names, const char* date,
                 const char* name) {
    MakerRun* r = &maker_run;
    r->target = target;
    r->name = name;
    // Any other target gets the DOS name rules; maker_check separately looks up whether an image
    // for it exists.
    r->names = r->target == "linux" ? NAMES_LINUX : r->target == "windows" ? NAMES_WINDOWS : NAMES_DOS;
    std::string p = packing;
    // "best" stands for type 10 with the best flag set; other text goes through atoi, which gives
    // 0 for a non-number. A width of 0 or less means the default, so "8" with width 0 gives type 8
    // and limit 12.
    r->how = Packing{p == "best" ? 10 : atoi(packing), width > 0 ? width : 12, p == "best",
                     greedy ? PACK_GREEDY : PACK_AHEAD, 1};
    r->rules = InputRules{InputDate{false, 0, 0}, ARC_FILE_LIMIT, r->names, short_names != 0};
    r->added.clear();
    r->mtimes.clear();
    r->walk.clear();
    r->checked = InputsChecked();
    r->problems.clear();
    r->problem_text.clear();
    r->warning_text.clear();
    r->mapped_text.clear();
    r->over_limit.clear();
    r->image.clear();
    r->written = 0;
    r->date_bad = false;
    // The page offers mksfx's values alone; anything else is refused as
    // mksfx refuses it.
    if (!r->how.best && !pack_supported(r->how.packing_type))
        r->problems.push_back("packing type " + p + " is not supported (1, 2, 8, 9 or 10)");
    // Only a positive width can fail here, since others were replaced by 12; the number in the
    // message is therefore the limit that was tested.
    if (r->how.width_limit < 9 || r->how.width_limit > 13)
        r->problems.push_back("width limit " + std::to_string(width) + " is not one of 9 to 13");
    // An empty date leaves `fixed` false, so the files' own times count. A rounded date is still
    // used and only adds a warning; a bad one is a problem and makes maker_check skip the other
    // checks.
    if (*date) {
        int parsed = arc_parse_date(date, &r->rules.when.date, &r->rules.when.time);
        r->date_bad = parsed == ARC_DATE_BAD;
        if (r->date_bad) r->problems.push_back(arc_date_bad_text(date));
        r->rules.when.fixed = !r->date_bad;
        if (parsed == ARC_DATE_ROUNDED)
            r->checked.warnings.push_back(arc_date_rounded_text(date, r->rules.when.date, r->rules.when.time));
    }
}

// Sizes and times come as doubles, the page's number type, which holds whole numbers exactly up to
// 2^53. `added` and `mtimes` grow together, so one index serves both.
void maker_add(const char* path, double size, double mtime) {
    InputFile f;
    f.path = path;
    f.size = static_cast<uint64_t>(size);
    f.dev = 0;
    f.ino = 0;
    f.date = f.time = 0;
    f.kept_fd = -1;
    f.kept_at = f.kept_size = 0;
    maker_run.added.push_back(f);
    maker_run.mtimes.push_back(static_cast<time_t>(mtime));
}

// Whether `a` comes before `b` in a walk: part by part, each part's bytes
// in order, as a directory's names are sorted before it is walked.
static bool maker_walks_before(const std::string& a, const std::string& b) {
    // Comparing whole strings would give another order: '-' sorts before '/', so "a-b" would
    // precede "a/b". By parts, "a" is less than "a-b" and "a/b" comes first.
    size_t i = 0, j = 0;
    for (;;) {
        size_t ea = a.find('/', i), eb = b.find('/', j);
        std::string pa = a.substr(i, ea == std::string::npos ? std::string::npos : ea - i);
        std::string pb = b.substr(j, eb == std::string::npos ? std::string::npos : eb - j);
        if (pa != pb) return pa < pb;
        // All parts so far are equal and at least one path has ended: the one that ended comes
        // first. Two equal paths give false, as a sort's comparison must.
        if (ea == std::string::npos || eb == std::string::npos) return ea == std::string::npos && eb != std::string::npos;
        i = ea + 1;
        j = eb + 1;
    }
}

static const MakerImage* maker_image_of(const std::string& target) {
    for (const MakerImage& m : maker_images)
        if (m.target && target == m.target) return &m;
    return nullptr;
}

// Directories below the operands that gave files, as mksfx counts them: a
// file's directory when the file lies two or more levels down.
static size_t maker_subdirectories(const std::vector<InputFile>& files) {
    std::vector<std::string> dirs;
    for (const InputFile& f : files) {
        size_t last = f.path.find_last_of('/');
        // Two different slashes are needed: "d/a" has one and does not count, while "d/e/a" adds
        // "d/e".
        if (last != std::string::npos && f.path.find('/') < last) dirs.push_back(f.path.substr(0, last));
    }
    // std::unique drops only neighbouring repeats, hence the sort before it.
    std::sort(dirs.begin(), dirs.end());
    return static_cast<size_t>(std::unique(dirs.begin(), dirs.end()) - dirs.begin());
}

// The problems of the run, or none; the files named and in order.
static void maker_gather(MakerRun* r, const MakerImage* image) {
    InputsChecked* c = &r->checked;
    if (!image) r->problems.push_back("no extractor image for target " + r->target + " in this page");
    // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole name is
    // taken. "out/" leaves an empty string.
    std::string self = r->name.substr(r->name.find_last_of('/') + 1);
    if (self.empty()) {
        r->problems.push_back(r->name + ": names a directory; the program file needs a name of its own");
    } else {
        std::string why = names_self_problem(self, r->names);
        if (!why.empty()) r->problems.push_back(r->name + ": " + why);
        std::string note = names_self_note(self, r->names);
        if (!note.empty()) c->warnings.push_back(r->name + ": " + note);
    }
    // Indices are sorted rather than the files, so that mtimes[i] still belongs to added[i] and
    // maker_file_index can lead the page back to its own file. The stable sort keeps equal paths
    // in the order they were added.
    r->walk.resize(r->added.size());
    for (size_t i = 0; i < r->walk.size(); i++) r->walk[i] = i;
    std::stable_sort(r->walk.begin(), r->walk.end(),
                     [&](size_t a, size_t b) { return maker_walks_before(r->added[a].path, r->added[b].path); });
    size_t subdirectories = maker_subdirectories(r->added);
    if (subdirectories > 0) c->warnings.push_back(input_rules_flat_warning(subdirectories));
    std::vector<InputFile> good;
    for (size_t i : r->walk) {
        InputFile f = r->added[i];
        // A file refused for its size takes no part in the date and name checks.
        if (!input_rules_size(f, r->rules, c)) continue;
        input_rules_date(&f, r->mtimes[i], r->rules, c);
        good.push_back(f);
    }
    input_rules_names(good, r->rules, c);
    r->problems.insert(r->problems.end(), c->problems.begin(), c->problems.end());
    // Reported only when nothing else is wrong, so it does not pile onto another problem.
    if (r->added.empty() && r->problems.empty()) r->problems.push_back("no files to pack into " + r->name);
    // Stored, the data is as large as it can get, and its size known now.
    uint64_t whole = (image ? image->size : 0) + sizeof arc_end_marker;
    for (const InputFile& f : c->inputs) whole += arc_header_size(r->how.packing_type) + f.size;
    if (!r->how.best && (r->how.packing_type == 1 || r->how.packing_type == 2) && whole > ARC_FILE_LIMIT)
        r->problems.push_back(r->name + ": would be " + std::to_string(whole) +
                              " bytes, more than a program file can hold (" + std::to_string(ARC_FILE_LIMIT) + " bytes)");
}

int maker_check() {
    MakerRun* r = &maker_run;
    InputsChecked* c = &r->checked;
    const MakerImage* image = maker_image_of(r->target);
    // A date mksfx does not take is the one thing it says.
    if (!r->date_bad) maker_gather(r, image);
    // The texts are built before the return below, so the page can show warnings and mapped names
    // even when the run is refused.
    r->problem_text = maker_lines(input_rules_report(r->problems, c->rule));
    r->warning_text = maker_lines(c->warnings);
    if (!c->mapped.empty())
        r->mapped_text = maker_lines(c->mapped) + "short names: " + std::to_string(c->mapped.size()) + " of " +
                         std::to_string(c->inputs.size()) + (c->inputs.size() == 1 ? " file" : " files") + "\n";
    // This return also guards the use of `image` below: a missing image adds a problem in
    // maker_gather, and a bad date, which skips maker_gather, has added its own in maker_begin.
    if (!r->problems.empty()) return static_cast<int>(r->problems.size());
    // A copy, because configuring it for the program's name must not alter the built-in image,
    // which a later run may need again.
    r->image.assign(image->bytes, image->bytes + image->size);
    stub_configure_image(&r->image, names_self_stored(r->name.substr(r->name.find_last_of('/') + 1)));
    r->written = r->image.size();
    // Made at the first accepted run and kept for later ones; pack_begin starts it afresh for each
    // candidate.
    if (!maker_encoder) maker_encoder.reset(new PackEncoder);
    return 0;
}

// The pointer is into a string of the run state, so the page must read it before the next
// maker_begin or maker_check rebuilds the text. The same holds for the warnings and the mapped
// names.
const char* maker_problems() {
    return maker_run.problem_text.c_str();
}

const char* maker_warnings() {
    return maker_run.warning_text.c_str();
}

const char* maker_mapped() {
    return maker_run.mapped_text.c_str();
}

int maker_count() {
    return static_cast<int>(maker_run.checked.inputs.size());
}

// `k` counts in walk order; the result is the file's place in the order of the maker_add calls.
int maker_file_index(int k) {
    return static_cast<int>(maker_run.walk[static_cast<size_t>(k)]);
}

const unsigned char* maker_image() {
    return maker_run.image.data();
}

double maker_image_size() {
    return static_cast<double>(maker_run.image.size());
}

unsigned char* maker_buffer() {
    return maker_bytes;
}

int maker_file_begin(int k) {
    MakerRun* r = &maker_run;
    r->file = static_cast<size_t>(k);
    r->count = candidates_list(r->how, r->list);
    // Both the bound and the complete flags must be reset for each file; leftovers from the
    // previous file would otherwise enter this file's packing and choice.
    r->smallest.store(UINT64_MAX, std::memory_order_relaxed);
    r->stored_read = 0;
    r->stored_crc = 0;
    for (int i = 0; i < r->count; i++) r->candidates[i].complete = false;
    return r->count;
}

// `k` is a place in the run order, not an index in `list`; candidates_run_order translates it. The
// encoder is shared, so one candidate must be finished or abandoned before the next begins.
void maker_candidate_begin(int k) {
    MakerRun* r = &maker_run;
    r->running = candidates_run_order(r->count, k);
    MakerCandidate* c = &r->candidates[r->running];
    const InputFile& in = r->checked.inputs[r->file];
    // The output is set up first, because pack_begin is given the writer inside it.
    candidate_out_begin(&c->out, &maker_to_page, in.size, &r->smallest);
    c->read = 0;
    c->crc = 0;
    c->complete = false;
    const Candidate& which = r->list[r->running];
    pack_begin(maker_encoder.get(), which.packing_type, r->how.width_limit, &c->out.writer, which.parse);
}

// The CRC covers the unpacked bytes. A return of 0 means the candidate gave up, and the page can
// stop feeding it.
int maker_feed(int n) {
    MakerCandidate* c = &maker_run.candidates[maker_run.running];
    size_t k = static_cast<size_t>(n);
    c->crc = arc_crc16(c->crc, maker_bytes, k);
    c->read += k;
    pack_feed(maker_encoder.get(), maker_bytes, k);
    return c->out.gave_up ? 0 : 1;
}

// Returns 1 for a complete candidate, 0 for one that gave up, and -1 when the bytes fed do not add
// up to the size given to maker_add. Giving up is tested first because such a candidate may have
// been stopped early, with a short count that is no error.
int maker_candidate_end() {
    MakerRun* r = &maker_run;
    MakerCandidate* c = &r->candidates[r->running];
    if (c->out.gave_up) return 0;
    if (c->read != r->checked.inputs[r->file].size) return -1;
    pack_end(maker_encoder.get());
    // Tested again, since ending the packing can still write output and so make the candidate give
    // up.
    if (c->out.gave_up) return 0;
    c->complete = true;
    candidates_done(&r->smallest, c->out.written);
    return 1;
}

static void maker_put_header(MakerRun* r, int packing_type, uint16_t crc, uint64_t packed) {
    const InputFile& in = r->checked.inputs[r->file];
    ArcEntry e;
    e.name = in.name;
    e.packing_type = packing_type;
    e.date = in.date;
    e.time = in.time;
    e.crc = crc;
    e.compressed_size = static_cast<uint32_t>(packed);
    e.unpacked_size = static_cast<uint32_t>(in.size);
    r->header_size = arc_put_header(e, r->header);
    // Counted when the file's final form is settled, so the output of losing candidates never
    // enters the total.
    r->written += r->header_size + packed;
    // Room for the end marker is kept in the sum. Only the first overrun sets the text; the page
    // learns of it through maker_over_limit, not through a return value.
    if (r->written + sizeof arc_end_marker > ARC_FILE_LIMIT && r->over_limit.empty())
        r->over_limit = r->name + ": would grow past " + std::to_string(ARC_FILE_LIMIT) +
                        " bytes, the most a program file can hold";
}

// Returns the winner's place in the run order, the `k` the page gave to maker_candidate_begin, so
// the page can find the data it kept. On -1 no header has been made, and the file has to go
// through maker_store_feed and maker_store_end.
int maker_file_choose() {
    MakerRun* r = &maker_run;
    bool gave_up[CANDIDATES_MAX];
    uint64_t sizes[CANDIDATES_MAX];
    for (int i = 0; i < r->count; i++) {
        gave_up[i] = !r->candidates[i].complete;
        sizes[i] = r->candidates[i].out.written;
    }
    int chosen = candidates_choose(r->how, r->count, gave_up, sizes, r->checked.inputs[r->file].size);
    if (chosen < 0) return -1;
    maker_put_header(r, candidates_entry_type(r->how, r->list, chosen), r->candidates[chosen].crc, sizes[chosen]);
    // Turns the list index back into a run position: if the order were 2, 0, 1, a chosen index 0
    // would be returned as 1.
    for (int k = 0; k < r->count; k++)
        if (candidates_run_order(r->count, k) == chosen) return k;
    return -1;
}

// Only counts and checksums the bytes; nothing is sent back, as stored data is the file itself,
// which the page already has.
void maker_store_feed(int n) {
    MakerRun* r = &maker_run;
    r->stored_crc = arc_crc16(r->stored_crc, maker_bytes, static_cast<size_t>(n));
    r->stored_read += static_cast<uint64_t>(n);
}

int maker_store_end() {
    MakerRun* r = &maker_run;
    const InputFile& in = r->checked.inputs[r->file];
    if (r->stored_read != in.size) return -1;
    // The -1 says that no candidate was chosen. Packed and unpacked size are both the file's size.
    maker_put_header(r, candidates_entry_type(r->how, r->list, -1), r->stored_crc, in.size);
    return 1;
}

// The same array serves every file, so the page must take the header before the next file's is
// made.
const unsigned char* maker_header() {
    return maker_run.header;
}

int maker_header_size() {
    return static_cast<int>(maker_run.header_size);
}

double maker_written() {
    return static_cast<double>(maker_run.written);
}

const char* maker_over_limit() {
    return maker_run.over_limit.c_str();
}

// To be called once, after the last file: each call adds the marker's size to the total.
const unsigned char* maker_end() {
    maker_run.written += sizeof arc_end_marker;
    return arc_end_marker;
}
