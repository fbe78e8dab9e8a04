// Existing archives: the walk shared by --archive and by the file under
// the program file's name, and the merge of --add.
#include "builder/existing.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "builder/fileio.h"
#include "builder/inspect.h"

// Reads an archive already on disk and blends its entries with new inputs. existing_examine opens
// the path, locates the archive and has existing_check_archive walk its headers; entries, problem
// and warnings land in an ExistingFile, which the other functions query. existing_merge turns
// those entries and the new inputs into one list, where a kept entry is only a range of bytes in
// the descriptor that is still open. So existing_close has to wait until the kept ranges have been
// copied.
void existing_check_archive(const std::string& path, int fd, uint64_t size, uint64_t* at,
                            std::vector<ArcReadEntry>* entries, std::vector<std::string>* problems,
                            std::vector<std::string>* warnings) {
    *at = 0;
    if (size == 0) return;
    LocateInfo info;
    std::string problem = inspect_find_archive(fd, size, at, &info);
    if (!problem.empty()) {
        problems->push_back(path + ": " +
                            (info.kind == LOCATE_UNKNOWN ? "not an ARC archive, nor a program file of any target" : problem));
        return;
    }
    for (const std::string& note : inspect_image_notes(fd, info, "the archive taken from it"))
        warnings->push_back(path + ": " + note);
    InspectWalk w;
    inspect_walk_begin(&w, fd, size, *at, info, path);
    while (inspect_walk_next(&w)) {
        const ArcReadEntry& e = w.arc.entry;
        std::string name = inspect_name(e.header);
        // An entry that reaches past the end is not added and stops the walk. The entries before
        // it stay in `entries`, so `problems` has to be looked at before they are used.
        if (e.next > size) {
            problems->push_back(path + ": damaged: the data of " + name + " (header at offset " +
                                std::to_string(e.at) + ") runs past the end of the file");
            return;
        }
        // A refusal does not keep the entry out: it is pushed below all the same, and
        // existing_merge can carry it over byte for byte.
        std::string refusal = inspect_refusal(fd, e);
        if (!refusal.empty()) warnings->push_back(path + ": " + name + ": " + refusal);
        if (entries) entries->push_back(e);
    }
    if (inspect_walk_early(&w)) problems->push_back(path + ": damaged: " + inspect_walk_problem(&w));
}

void existing_name_warnings(const std::string& path, const std::vector<ArcReadEntry>& entries, NamesTarget target,
                            std::vector<std::string>* warnings) {
    for (const ArcReadEntry& e : entries) {
        std::string why = names_refusal(std::string(e.header.name, strnlen(e.header.name, ARC_NAME_SIZE)), target);
        if (!why.empty())
            warnings->push_back(path + ": entry '" + inspect_name(e.header) + "' will not be extracted: it " + why);
    }
}

// When the open fails, size, dev, ino and info are left as they were, so `present` has to be
// checked before they are read.
void existing_examine(const std::string& path, ExistingFile* e) {
    e->present = false;
    e->fd = -1;
    e->problem.clear();
    e->entries.clear();
    e->warnings.clear();
    struct stat st;
    std::string reason;
    e->fd = fileio_open_plain(path, &st, &reason);
    if (e->fd < 0) return;
    e->present = true;
    e->size = static_cast<uint64_t>(st.st_size);
    e->dev = st.st_dev;
    e->ino = st.st_ino;
    // existing_check_archive keeps its LocateInfo to itself, so the file is located here as well:
    // existing_is_program_file and existing_target need the kind even when the archive is damaged.
    locate_archive(fileio_locate_read, &e->fd, e->size, &e->info);
    std::vector<std::string> problems;
    uint64_t at;
    if (e->size == 0) problems.push_back(path + ": an empty file");
    else existing_check_archive(path, e->fd, e->size, &at, &e->entries, &problems, &e->warnings);
    // Only the first problem is kept, without the path and the colon and space after it: for a.exe
    // the text starts at index 7. Every problem pushed above begins that way, and a new one must
    // too.
    if (!problems.empty()) e->problem = problems[0].substr(path.size() + 2);
}

void existing_close(ExistingFile* e) {
    if (e->fd >= 0) close(e->fd);
    e->fd = -1;
}

bool existing_is_program_file(const ExistingFile& e) {
    return e.present && e.info.kind != LOCATE_ARCHIVE && e.info.kind != LOCATE_UNKNOWN && e.info.block_at != 0;
}

const char* existing_target(const ExistingFile& e) {
    switch (e.info.kind) {
    case LOCATE_ARCHIVE: return "none";
    case LOCATE_DOS: return "dos";
    case LOCATE_WINDOWS: return "windows";
    case LOCATE_LINUX: return "linux";
    case LOCATE_DOS_WINDOWS: return "dos,windows";
    case LOCATE_ALL: return "all";
    default: return nullptr;
    }
}

std::string existing_summary(const ExistingFile& e) {
    if (!e.problem.empty()) return e.problem;
    return inspect_count(e.entries.size(), "entry", "entries");
}

static std::string existing_upper(const char* name) {
    std::string s(name, strnlen(name, ARC_NAME_SIZE));
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::vector<InputFile> existing_merge(const ExistingFile& e, const std::string& path,
                                      const std::vector<InputFile>& inputs, NamesTarget target,
                                      ExistingMerge* counts, std::vector<std::string>* warnings) {
    std::map<std::string, size_t> by_name;  // stored name -> the input
    // emplace keeps the first input of a name; a later one of the same name would match no entry
    // and be appended as added.
    for (size_t i = 0; i < inputs.size(); i++) by_name.emplace(existing_upper(inputs[i].name.c_str()), i);
    std::vector<bool> placed(inputs.size(), false);
    std::map<std::string, bool> seen;
    std::vector<InputFile> out;
    std::vector<ArcReadEntry> kept_entries;
    *counts = ExistingMerge{0, 0, 0};
    for (const ArcReadEntry& entry : e.entries) {
        std::string name = existing_upper(entry.header.name);
        // With entries A, B, A and an input A, the first A is replaced, B is kept and the second A
        // is dropped: kept 1, replaced 1, added 0. Without that input both copies of A are kept,
        // in their places.
        if (seen[name]) {
            auto it = by_name.find(name);
            if (it != by_name.end()) {
                warnings->push_back(path + ": holds " + inspect_name(entry.header) + " more than once; " +
                                    "the copy at offset " + std::to_string(entry.at) + " is dropped, " +
                                    "as the first is replaced");
                continue;
            }
        }
        seen[name] = true;
        auto it = by_name.find(name);
        if (it != by_name.end() && !placed[it->second]) {
            out.push_back(inputs[it->second]);
            placed[it->second] = true;
            counts->replaced++;
            continue;
        }
        InputFile kept;
        kept.path = path;
        kept.name = inspect_name(entry.header);
        kept.size = 0;
        kept.dev = e.dev;
        kept.ino = e.ino;
        kept.date = entry.header.date;
        kept.time = entry.header.time;
        kept.kept_fd = e.fd;
        kept.kept_at = entry.at;
        // The range covers the header as well as the data: an entry at 100 whose next one starts
        // at 350 gives 250 bytes.
        kept.kept_size = entry.next - entry.at;
        out.push_back(kept);
        kept_entries.push_back(entry);
        counts->kept++;
    }
    // Checked on the kept entries alone, so a bad name that was replaced or dropped brings no
    // warning here.
    existing_name_warnings(path, kept_entries, target, warnings);
    for (size_t i = 0; i < inputs.size(); i++) {
        if (placed[i]) continue;
        out.push_back(inputs[i]);
        counts->added++;
    }
    return out;
}
