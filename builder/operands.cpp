// Operands: lists read line by line, patterns matched with fnmatch, and
// the walk, which holds one descriptor per level of the tree (the names of
// a directory are read whole and sorted before anything below it is
// opened) and keeps the directories it is inside by device and inode, so
// that a directory mounted within itself is not walked again.
#include "builder/operands.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "builder/fileio.h"

// The partial line is kept across reads, so a name split between two buffers comes out whole. On a
// read error, the names already added stay in the list.
bool operands_read_list(int fd, std::vector<std::string>* names, std::string* reason) {
    std::string line;
    char buf[65536];
    for (;;) {
        ssize_t k = read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
            *reason = std::string("cannot be read: ") + strerror(errno);
            return false;
        }
        if (k == 0) break;
        for (ssize_t i = 0; i < k; i++) {
            // Only a newline ends a name: blanks, tabs and a carriage return stay part of it.
            if (buf[i] != '\n') {
                line += buf[i];
                continue;
            }
            if (!line.empty()) names->push_back(line);
            line.clear();
        }
    }
    // The last line counts even without a newline after it.
    if (!line.empty()) names->push_back(line);
    return true;
}

// With no flags given to fnmatch, a slash is an ordinary character: `*.o` matches `src/a.o`, but
// `a.o` does not, since the pattern must cover the whole path.
bool operands_excluded(const std::string& path, const std::vector<std::string>& exclude) {
    for (const std::string& pattern : exclude)
        if (fnmatch(pattern.c_str(), path.c_str(), 0) == 0) return true;
    return false;
}

namespace {

struct OperandsWalk {
    const std::vector<std::string>* exclude;
    const struct stat* skip;
    Operands* out;
    std::vector<std::pair<dev_t, ino_t>> inside;  // the directories the walk is in
};

}  // namespace

// A directory given as `src/` yields `src/a`, not `src//a`, and `/` yields `/a`.
static std::string operands_join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The names in the directory open as `fd`, sorted; false with errno set.
static bool operands_names(int fd, std::vector<std::string>* names) {
    // closedir closes the descriptor its stream was made from, so the stream gets a copy: the
    // caller still needs `fd` for fstatat and openat.
    int copy = dup(fd);
    DIR* d = copy < 0 ? nullptr : fdopendir(copy);
    if (!d) {
        if (copy >= 0) close(copy);
        return false;
    }
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // zeroed before each call.
    errno = 0;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
        errno = 0;
    }
    // closedir may change errno, so the value readdir left is put back for the caller's message.
    int err = errno;
    closedir(d);
    errno = err;
    std::sort(names->begin(), names->end());
    return err == 0;
}

// Depth is 0 for the operand itself, which is not counted as a subdirectory. With `d/a`, `d/s/b`
// and `d/s/t/c`, walking `d` counts two: `d/s` and `d/s/t`.
static void operands_walk(OperandsWalk* w, int fd, const std::string& path, int depth) {
    std::vector<std::string> names;
    if (!operands_names(fd, &names)) {
        w->out->problems.push_back(path + ": cannot be read: " + strerror(errno));
        return;
    }
    size_t direct = 0;  // files right in this directory
    for (const std::string& name : names) {
        std::string sub = operands_join(path, name);
        // Tested before the entry is looked at, so an excluded directory is never opened and an
        // excluded entry that cannot be read is no problem.
        if (operands_excluded(sub, *w->exclude)) {
            w->out->excluded.push_back(sub);
            continue;
        }
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            w->out->problems.push_back(sub + ": cannot be read: " + strerror(errno));
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            // Compared by device and inode, so a hard link to the program file under another name
            // is left out too.
            if (w->skip && w->skip->st_dev == st.st_dev && w->skip->st_ino == st.st_ino) {
                w->out->warnings.push_back(sub + ": the program file itself; left out");
                continue;
            }
            w->out->files.push_back({sub, true, st.st_dev, st.st_ino});
            direct++;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            w->out->warnings.push_back(sub + ": a symbolic link; left out (a link under a directory is not followed)");
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            w->out->warnings.push_back(sub + ": " + fileio_kind_text(st.st_mode) + ", not a plain file; left out");
            continue;
        }
        int sub_fd = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat now;
        // The name may have come to mean another directory between fstatat and openat; the opened
        // one must be the one examined, as its identity goes on the stack below.
        if (sub_fd < 0 || fstat(sub_fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            w->out->problems.push_back(sub + ": " + (sub_fd < 0 ? std::string("cannot be read: ") + strerror(errno)
                                                                : std::string("changed while it was being read")));
            if (sub_fd >= 0) close(sub_fd);
            continue;
        }
        std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
        // Only the directories above this one are on the stack, so this stops loops, not a
        // directory met again in a separate branch.
        if (std::find(w->inside.begin(), w->inside.end(), id) != w->inside.end()) {
            w->out->warnings.push_back(sub + ": a directory the walk is already in; left out");
            close(sub_fd);
            continue;
        }
        w->inside.push_back(id);
        operands_walk(w, sub_fd, sub, depth + 1);
        w->inside.pop_back();
        close(sub_fd);
    }
    // Files right in a subdirectory lose where they were.
    if (depth > 0 && direct > 0) w->out->subdirectories++;
}

// Only the subdirectory count is reset; the lists in `out` are appended to.
void operands_expand(const std::vector<std::string>& operands, const std::vector<std::string>& exclude,
                     const struct stat* skip, Operands* out) {
    out->subdirectories = 0;
    OperandsWalk w = {&exclude, skip, out, {}};
    for (const std::string& path : operands) {
        if (operands_excluded(path, exclude)) {
            out->excluded.push_back(path);
            continue;
        }
        struct stat st;
        // stat follows links, so an operand that links to a directory is walked; the open below
        // likewise omits O_NOFOLLOW.
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // A file, or what is wrong with it: the checks of inputs.h say.
            out->files.push_back({path, false, 0, 0});
            continue;
        }
        int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            out->problems.push_back(path + ": cannot be read: " + strerror(errno));
            continue;
        }
        size_t before = out->files.size();
        // Each operand starts with just its own root on the stack, so overlapping operands are
        // each walked in full.
        w.inside.assign(1, std::make_pair(st.st_dev, st.st_ino));
        operands_walk(&w, fd, path, 0);
        close(fd);
        if (out->files.size() == before) out->warnings.push_back(path + ": a directory with no files to pack");
    }
}
