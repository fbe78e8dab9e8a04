// Whole reads and writes, the output writer and the temporary file that
// the signal handlers remove.
#include "builder/fileio.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Moves bytes between memory and files for the builder and sees that an unfinished output is
// removed. An OutputFile is opened by output_create or output_scratch, filled through
// output_write, and ended by output_commit or output_discard. Errors and a passed limit stick in
// the struct, so a run of writes can be checked once at the end. The temporary name sits in static
// storage shared with the signal handler; it is set and released with those signals blocked, and
// there is room for one name at a time.
long fileio_pread(int fd, void* buf, size_t n, uint64_t offset) {
    unsigned char* p = static_cast<unsigned char*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t k = pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (k < 0 && errno == EINTR) continue;
        // An error discards what was already read: the result is -1, not a short count, so a short
        // count means the end of the file.
        if (k < 0) return -1;
        if (k == 0) break;
        done += static_cast<size_t>(k);
    }
    return static_cast<long>(done);
}

long fileio_locate_read(void* context, uint64_t at, unsigned char* buf, uint32_t n) {
    return fileio_pread(*static_cast<const int*>(context), buf, n, at);
}

bool fileio_write_all(int fd, const void* buf, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(buf);
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            // A write that returns 0 sets no errno, so one is supplied; callers such as
            // output_flush store errno as the error, and 0 there would read as success.
            if (k == 0) errno = ENOSPC;
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

const char* fileio_kind_text(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a file of another kind";
}

static std::string fileio_reason(int err) {
    switch (err) {
    case ENOENT: return "not found";
    case EACCES: return "cannot be read: permission denied";
    case ENOTDIR: return "not found (a part of its path is not a directory)";
    default: return std::string("cannot be read: ") + strerror(err);
    }
}

int fileio_open_plain(const std::string& path, struct stat* st, std::string* reason, bool follow) {
    // lstat describes the link itself, which then fails the plain file test below and is reported
    // as a symbolic link.
    if ((follow ? stat(path.c_str(), st) : lstat(path.c_str(), st)) != 0) {
        *reason = fileio_reason(errno);
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        *reason = std::string(fileio_kind_text(st->st_mode)) + ", not a plain file";
        return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        *reason = fileio_reason(errno);
        return -1;
    }
    struct stat now;
    // The path may have come to name another file between the look and the open. Device and inode
    // together identify a file, so a mismatch means the descriptor is not the file that was
    // checked.
    if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != st->st_dev ||
        now.st_ino != st->st_ino) {
        close(fd);
        *reason = "changed while it was being opened";
        return -1;
    }
    *st = now;
    return fd;
}

mode_t fileio_umask() {
    // umask() tells the old mask only by setting a new one, hence the second call to put it back.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The held name, read by the handlers; set and cleared with the signals
// blocked.
static char fileio_held[PATH_MAX + 32];
static int fileio_held_dir = AT_FDCWD;  // what the held name is relative to
static volatile sig_atomic_t fileio_holding;
static const int fileio_signals[] = {SIGINT, SIGTERM, SIGHUP};

static void fileio_on_signal(int sig) {
    // Only calls that are allowed inside a signal handler are made here. The signal is blocked
    // while its handler runs, so the one raised below is delivered on return, with the default
    // action ending the process.
    if (fileio_holding) unlinkat(fileio_held_dir, fileio_held, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

void fileio_catch_signals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = fileio_on_signal;
    sigemptyset(&sa.sa_mask);
    // Each handler runs with all three signals blocked, so a second one cannot interrupt the
    // removal.
    for (int s : fileio_signals) sigaddset(&sa.sa_mask, s);
    for (int s : fileio_signals) {
        struct sigaction old;
        // A signal ignored by whoever started us stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &sa, nullptr);
    }
}

static void fileio_block(sigset_t* old) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : fileio_signals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, old);
}

int fileio_create_held(std::string* path, FileioCreate create, void* context) {
    return fileio_create_held_at(AT_FDCWD, path, create, context);
}

int fileio_create_held_at(int dir_fd, std::string* path, FileioCreate create, void* context) {
    // A path as long as the buffer is refused too, as its closing zero would not fit.
    if (path->size() >= sizeof fileio_held) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sigset_t old;
    fileio_block(&old);
    memcpy(fileio_held, path->c_str(), path->size() + 1);
    fileio_held_dir = dir_fd;
    // `create` is handed the static buffer itself: mkostemp replaces the X's in place, so the
    // handler's copy is the real name as soon as the file exists. The signals stay blocked until
    // fileio_holding is set.
    int fd = create(fileio_held, context);
    int saved = errno;
    if (fd >= 0) {
        fileio_holding = 1;
        *path = fileio_held;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return fd;
}

void fileio_release() {
    sigset_t old;
    fileio_block(&old);
    fileio_holding = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

static int fileio_mkstemp(const char* path, void*) {
    return mkostemp(const_cast<char*>(path), O_CLOEXEC);
}

static void output_init(OutputFile* o, int fd, uint64_t limit, size_t buf_size) {
    o->fd = fd;
    o->buf = static_cast<unsigned char*>(malloc(buf_size));
    o->buf_size = buf_size;
    o->n = 0;
    o->pos = 0;
    o->limit = limit;
    o->over_limit = false;
    o->error = o->buf ? 0 : ENOMEM;
}

bool output_create(OutputFile* o, const std::string& target, uint64_t limit) {
    std::string path = target + ".XXXXXX";
    int fd = fileio_create_held(&path, fileio_mkstemp, nullptr);
    if (fd < 0) return false;
    output_init(o, fd, limit, OUTPUT_BUFFER_SIZE);
    o->temp_path = path;
    return true;
}

static std::string fileio_dir_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool output_scratch(OutputFile* o, const std::string& near, uint64_t limit) {
    std::string dir = fileio_dir_of(near);
    // The scratch file is opened for reading too, since output_append_file reads it back through
    // the same descriptor.
    int fd = open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without nameless files: a named one, removed at once
        // (the held name stays the program file's).
        std::string path = dir + "/.mksfx-XXXXXX";
        fd = mkostemp(&path[0], O_CLOEXEC);
        if (fd < 0) return false;
        unlink(path.c_str());
    }
    output_init(o, fd, limit, OUTPUT_SCRATCH_BUFFER_SIZE);
    o->temp_path.clear();
    return true;
}

static bool output_flush(OutputFile* o) {
    if (o->n > 0 && o->error == 0 && !fileio_write_all(o->fd, o->buf, o->n)) o->error = errno;
    // The buffer is emptied even after a failure; the bytes are lost, but the error that stays set
    // keeps the file from being committed.
    o->n = 0;
    return o->error == 0;
}

void output_write(OutputFile* o, const unsigned char* p, size_t n) {
    if (o->over_limit || o->error) return;
    // Subtracting avoids the overflow that pos + n could have, and needs pos to be within the
    // limit. With limit 100 and pos 90, 10 bytes pass and 11 are refused whole, none of them
    // written.
    if (n > o->limit - o->pos) {
        o->over_limit = true;
        return;
    }
    o->pos += n;
    while (n > 0) {
        size_t k = o->buf_size - o->n;
        if (k > n) k = n;
        memcpy(o->buf + o->n, p, k);
        o->n += k;
        p += k;
        n -= k;
        if (o->n == o->buf_size && !output_flush(o)) return;
    }
}

bool output_hold(OutputFile* o) {
    bool ok = output_flush(o);
    free(o->buf);
    o->buf = nullptr;
    o->buf_size = 0;
    return ok;
}

bool output_patch(OutputFile* o, uint64_t at, const unsigned char* p, size_t n) {
    // Bytes still in the buffer would otherwise land over the patch later. pwrite leaves the file
    // position alone, so later writes still go to the end.
    if (!output_flush(o)) return false;
    for (size_t done = 0; done < n;) {
        ssize_t k = pwrite(o->fd, p + done, n - done, static_cast<off_t>(at + done));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            o->error = k < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<size_t>(k);
    }
    return true;
}

bool output_truncate(OutputFile* o, uint64_t at) {
    if (!output_flush(o)) return false;
    // ftruncate does not move the file position; without the seek the next write would leave a gap
    // of zeros. Clearing over_limit lets writing resume, while an earlier write error has already
    // made the flush above fail.
    if (ftruncate(o->fd, static_cast<off_t>(at)) != 0 ||
        lseek(o->fd, static_cast<off_t>(at), SEEK_SET) < 0) {
        o->error = errno;
        return false;
    }
    o->pos = at;
    o->over_limit = false;
    return true;
}

bool output_append_file(OutputFile* o, OutputFile* from, uint64_t n) {
    // `from` may have been through output_hold: with nothing buffered the flush touches no buffer.
    // `o` still needs its own.
    if (!output_flush(from)) {
        o->error = from->error;
        return false;
    }
    if (!output_flush(o)) return false;
    // Straight into the (empty) buffer of `o`, a buffer's worth at a time.
    for (uint64_t done = 0; done < n && output_ok(o);) {
        size_t want = n - done < o->buf_size ? static_cast<size_t>(n - done) : o->buf_size;
        if (want > o->limit - o->pos) {
            o->over_limit = true;
            return false;
        }
        long k = fileio_pread(from->fd, o->buf, want, done);
        // Running out of bytes before `n` is an error as well, as the copy would be cut short.
        if (k <= 0) {
            o->error = k < 0 ? errno : EIO;
            return false;
        }
        o->n = static_cast<size_t>(k);
        o->pos += static_cast<uint64_t>(k);
        done += static_cast<uint64_t>(k);
        if (!output_flush(o)) return false;
    }
    return output_ok(o);
}

bool output_commit(OutputFile* o, const std::string& target, unsigned mode) {
    // The mode is set explicitly because mkostemp creates the file for its owner alone.
    bool ok = output_flush(o) && fchmod(o->fd, mode) == 0;
    // Closing comes before the rename, so an error reported only at close leaves the existing
    // target untouched.
    if (ok && close(o->fd) != 0) ok = false;
    else if (!ok) close(o->fd);
    o->fd = -1;
    ok = ok && rename(o->temp_path.c_str(), target.c_str()) == 0;
    int saved = errno;
    if (!ok) unlink(o->temp_path.c_str());
    // The name is released only after the rename or the unlink; released earlier, a signal in
    // between would leave the temporary file behind.
    fileio_release();
    free(o->buf);
    o->buf = nullptr;
    errno = saved;
    return ok;
}

void output_discard(OutputFile* o) {
    if (o->fd >= 0) close(o->fd);
    o->fd = -1;
    if (!o->temp_path.empty()) {
        unlink(o->temp_path.c_str());
        fileio_release();
    }
    free(o->buf);
    o->buf = nullptr;
}
