// Unpacking: checks on the entry and its name, the temporary file, the
// decoding, then the date and time and the rename into place.
#include "builder/unpack.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "builder/fileio.h"
#include "builder/say.h"
#include "decode/sink.h"
#include "driver/dir_reason.h"
#include "driver/match.h"
#include "driver/verdict.h"
#include "platform/platform.h"

// The lines of an entry whose name is taken already: kept as -n asks, or
// kept since nothing asked for it to be replaced.
static const char UNPACK_KEPT_LINE[] = "exists; kept (-n)";
static const char UNPACK_NOT_REPLACED_LINE[] = "exists; not replaced (-o replaces it)";

// Made with every missing level as the extractor makes the directory of
// -d, and reported in the same words.
static int unpack_open_dir(const std::string& dir, std::string* problem) {
    int made = make_directories(dir.c_str());
    int fd = made == DIR_USABLE ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0)
        *problem = "cannot use directory " + dir + ": " +
                   (made != DIR_USABLE ? dir_reason_text(made) : strerror(errno));
    return fd;
}

// In the directory of the descriptor, whatever its path leads to by now.
static int unpack_create(const char* name, void* dir_fd) {
    return openat(*static_cast<int*>(dir_fd), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Why an existing name is kept; empty when it may be replaced. The file
// being unpacked is never replaced, under whatever name it is met.
static std::string unpack_keep_existing(int dir_fd, const char* name, UnpackReplace replace, int in_fd) {
    struct stat st, in;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? "" : std::string("cannot be looked at: ") + strerror(errno);
    if (fstat(in_fd, &in) == 0 && st.st_dev == in.st_dev && st.st_ino == in.st_ino)
        return "is the file being unpacked; not replaced";
    if (replace == UNPACK_NEVER) return UNPACK_KEPT_LINE;
    if (replace == UNPACK_KEEP) return UNPACK_NOT_REPLACED_LINE;
    if (!S_ISREG(st.st_mode)) return "exists and is not a plain file; not replaced";
    if ((st.st_mode & 0222) == 0) return "exists and is read-only; not replaced";
    return "";
}

// Renames the finished file to its name; unless asked to replace, never
// over an existing one, even one that appeared meanwhile.
static int unpack_rename(int dir_fd, const char* from, const char* to, bool replace) {
    if (replace) return renameat(dir_fd, from, dir_fd, to);
    if (renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return -1;
    // A file system without the flag: a hard link cannot replace anything.
    if (linkat(dir_fd, from, dir_fd, to, 0) != 0) return -1;
    unlinkat(dir_fd, from, 0);
    return 0;
}

// One entry; returns its line's verdict and whether it was written whole.
static std::string unpack_entry(InspectWalk* w, int dir_fd, const UnpackOptions& o, mode_t mode, bool* whole) {
    *whole = false;
    bool replace = o.replace == UNPACK_REPLACE;
    const ArcHeader& h = w->arc.entry.header;
    int name_refusal = inspect_name_refusal(w);
    int refusal = verdict_refusal(&w->arc, name_refusal);
    if (refusal != ARC_WHOLE) return inspect_verdict_text(w, refusal, name_refusal) + "; not written";
    std::string keep = unpack_keep_existing(dir_fd, h.name, o.replace, w->fd);
    if (!keep.empty()) return keep;

    static unsigned serial;
    std::string temp_name = ".mksfx-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    int fd = fileio_create_held_at(dir_fd, &temp_name, unpack_create, &dir_fd);
    if (fd < 0) return std::string("cannot be written: ") + strerror(errno);
    int verdict = inspect_decode(w, fd);
    bool keep_file = verdict != ARC_WRITE_FAILED;
    std::string line;
    if (keep_file) {
        struct timespec times[2];
        times[0].tv_sec = static_cast<time_t>(platform_dos_to_unix(h.time, h.date));
        times[0].tv_nsec = 0;
        times[1] = times[0];
        if (fchmod(fd, mode) != 0 || futimens(fd, times) != 0 || close(fd) != 0) {
            line = std::string("cannot be written: ") + strerror(errno);
            keep_file = false;
        }
        fd = -1;
    }
    if (fd >= 0) close(fd);
    if (keep_file && unpack_rename(dir_fd, temp_name.c_str(), h.name, replace) != 0) {
        line = errno != EEXIST ? std::string("cannot be written: ") + strerror(errno)
               : o.replace == UNPACK_NEVER ? UNPACK_KEPT_LINE
                                           : UNPACK_NOT_REPLACED_LINE;
        keep_file = false;
    }
    if (!keep_file) unlinkat(dir_fd, temp_name.c_str(), 0);
    fileio_release();
    if (!line.empty()) return line;
    std::string said = inspect_verdict_text(w, verdict, name_refusal);
    switch (verdict) {
    case ARC_WHOLE: *whole = true; return said;
    case ARC_DAMAGED: return said + " (written as decoded)";
    case ARC_CUT_SHORT: return said + " (written as far as it goes)";
    case ARC_TOO_MANY_BITS: return said + "; written empty, as the extractor leaves it";
    default: return "cannot be written: " + said;
    }
}

// Whether the entry is one of those asked for (all when none are named);
// marks the names that match it.
static bool unpack_asked_for(const std::vector<std::string>& names, const ArcHeader& h, std::vector<bool>* met) {
    bool asked = names.empty();
    for (size_t i = 0; i < names.size(); i++) {
        if (!match_name(names[i].c_str(), h.name)) continue;
        (*met)[i] = true;
        asked = true;
    }
    return asked;
}

int unpack_archive(InspectWalk* w, const UnpackOptions& o, Meter* meter, std::string* problem) {
    int dir_fd = unpack_open_dir(o.dir, problem);
    if (dir_fd < 0) return 1;
    mode_t mode = 0666 & ~fileio_umask();
    meter_watch(meter, w->fd, w->offset);
    uint64_t count = 0, whole_count = 0, kept = 0;
    std::vector<bool> met(o.names.size(), false);
    while (inspect_walk_next(w)) {
        const ArcHeader& h = w->arc.entry.header;
        if (!unpack_asked_for(o.names, h, &met)) continue;
        bool whole;
        std::string line = unpack_entry(w, dir_fd, o, mode, &whole);
        bool is_kept = line == UNPACK_KEPT_LINE;
        count++;
        whole_count += whole;
        kept += is_kept;
        if (!(whole || is_kept) || !o.quiet) say_out("%-12s  %s\n", inspect_name(h).c_str(), line.c_str());
    }
    meter_watch(meter, -1, 0);
    close(dir_fd);
    for (size_t i = 0; i < met.size(); i++) {
        if (met[i]) continue;
        say_out("%-12s  not in the archive\n", o.names[i].c_str());
        count++;
    }
    std::string end = inspect_walk_end_line(w);
    if (!end.empty()) say_out("%s\n", end.c_str());
    bool all = whole_count + kept == count && !inspect_walk_early(w);
    if (all && count == 0) say_out("no entries\n");
    else if (all && kept == 0 && count == 1) say_out("the one entry unpacked into %s\n", o.dir.c_str());
    else if (all && kept == 0)
        say_out("all %llu entries unpacked into %s\n", static_cast<unsigned long long>(count), o.dir.c_str());
    else
        say_out("%llu of %s unpacked whole into %s%s\n", static_cast<unsigned long long>(whole_count),
                inspect_count(count, "entry", "entries").c_str(), o.dir.c_str(),
                kept == 0 ? "" : ("; " + std::to_string(kept) + " there already, kept").c_str());
    return all ? 0 : 1;
}
