// Platform services over POSIX (Linux).
//
// Files are plain descriptors. The program reads itself through
// /proc/self/exe, whatever name or link it was started by; the arguments
// are main's. An existing file is replaced in place only while it is the
// one name of its inode, and loses a set-user-ID or set-group-ID bit
// first. No read takes a descriptor past FILE_POSITION_LIMIT.
//
// Standard output goes through a small writer of our own: on a terminal
// every byte is written at once (with the two PC block characters shown as
// their Unicode forms), redirected it is held in a 512-byte buffer. The
// keyboard is standard input; on a terminal it is switched to single-key
// mode without echo only for the one key read, and restored on every way
// out, signals included.
#include "platform/platform.h"
#include "platform/dir_path.h"

#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int out_fd = 1;
static int out_terminal;
static int arg_total;
static char** arg_list;
static const char* run_name;

void platform_start(int argc, char** argv) {
    // A standard descriptor that was closed at start would otherwise be
    // handed out again, and the program's own file must never be handle 0,
    // which stands for no file at all.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    signal(SIGPIPE, SIG_IGN);
    out_fd = 1;
    out_terminal = isatty(1);
    arg_total = argc > 1 ? argc - 1 : 0;
    arg_list = argv;
    run_name = nullptr;
    if (argc > 0 && argv[0]) {
        const char* slash = strrchr(argv[0], '/');
        run_name = slash ? slash + 1 : argv[0];
    }
}

int arg_count() {
    return arg_total;
}

const char* arg_value(int i) {
    return arg_list[i + 1];
}

int option_slash() {
    return 0;
}

uint32_t free_memory() {
    return 2u * (65000u + 1000u);
}

FarPtr alloc_buffer(FarCount size) {
    return static_cast<FarPtr>(malloc(size));
}

int open_read(const char* name) {
    return open(name, O_RDONLY | O_CLOEXEC);
}

int open_self() {
    return open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
}

struct ImagePlace {
    uintptr_t address;
    uint32_t offset;
};

// The main program comes first; its load segments map file offsets to
// addresses.
static int image_place_in(struct dl_phdr_info* info, size_t, void* data) {
    ImagePlace* place = static_cast<ImagePlace*>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && place->address >= start && place->address < start + ph.p_filesz)
            place->offset = static_cast<uint32_t>(ph.p_offset + (place->address - start));
    }
    return 1;
}

uint32_t image_file_offset(const void* p) {
    ImagePlace place = {reinterpret_cast<uintptr_t>(p), 0};
    dl_iterate_phdr(image_place_in, &place);
    return place.offset;
}

static int same_letters(const char* a, const char* b) {
    for (;; a++, b++) {
        if (to_upper(static_cast<unsigned char>(*a)) != to_upper(static_cast<unsigned char>(*b))) return 0;
        if (*a == 0) return 1;
    }
}

// A hard link or any other name of the program's own inode is the program
// too; a symbolic link is never written through, so it is not.
int is_own_file(const char* name, const char* configured, int self) {
    if (same_letters(name, configured) || (run_name && same_letters(name, run_name))) return 1;
    struct stat entry, own;
    return lstat(name, &entry) == 0 && fstat(self, &own) == 0 && S_ISREG(entry.st_mode) &&
           entry.st_dev == own.st_dev && entry.st_ino == own.st_ino;
}

// What a failed mkdir or chdir says, as one of the reasons every target
// gives.
static int posix_dir_reason(int error) {
    switch (error) {
    case ENOTDIR: return DIR_NOT_DIRECTORY;
    case EACCES: case EPERM: case EROFS: return DIR_DENIED;
    case ENOENT: return DIR_MISSING;
    case ENAMETOOLONG: return DIR_TOO_LONG;
    case ENOSPC: case EDQUOT: return DIR_FULL;
    default: return DIR_FAILED;
    }
}

// Whatever is there already counts as made: a file in the way is found by
// the level below it, or by chdir.
static int posix_make_level(const char* level) {
    return mkdir(level, 0777) == 0 || errno == EEXIST ? DIR_USABLE : posix_dir_reason(errno);
}

int make_directories(const char* dir) {
    static char path[PATH_MAX];
    size_t n = strlen(dir);
    if (n >= sizeof path) return DIR_TOO_LONG;
    memcpy(path, dir, n + 1);
    return dir_path_make(path, 0, posix_make_level);
}

int enter_directory(const char* dir) {
    int made = make_directories(dir);
    if (made != DIR_USABLE) return made;
    return chdir(dir) == 0 ? DIR_USABLE : posix_dir_reason(errno);
}

int file_exists(const char* name) {
    struct stat st;
    return lstat(name, &st) == 0 || errno != ENOENT;
}

// A plain file with no write permission bit is read-only, also for root.
// One with another name elsewhere (a hard link) is refused, since writing it
// would change the file under that name too; a set-user-ID or set-group-ID
// bit goes before the first byte is changed, as it would for anyone but
// root, since the content is no longer the one that was trusted.
static int create_existing(const char* name) {
    int fd = open(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const mode_t privileged = S_ISUID | S_ISGID;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || st.st_nlink != 1 ||
        ((st.st_mode & privileged) && fchmod(fd, st.st_mode & 07777 & ~privileged) != 0) ||
        ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int create_file(const char* name, int attribute) {
    (void)attribute;
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
    return create_existing(name);
}

int name_is_reserved(const char* name) {
    (void)name;
    return 0;
}

void close_file(int handle) {
    close(handle);
}

FarCount read_bytes(int handle, FarPtr buffer, FarCount count) {
    unsigned char* p = buffer;
    FarCount done = 0;
    while (done < count) {
        ssize_t k = read(handle, p + done, count - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        done += static_cast<FarCount>(k);
    }
    return done;
}

FarCount write_bytes(int handle, FarPtr buffer, FarCount count) {
    const unsigned char* p = buffer;
    FarCount done = 0;
    while (done < count) {
        ssize_t k = write(handle, p + done, count - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        done += static_cast<FarCount>(k);
    }
    return done;
}

uint32_t seek(int handle, int64_t distance, int origin) {
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return static_cast<uint32_t>(lseek(handle, distance, whence));
}

uint64_t file_length(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

static int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

int64_t platform_dos_to_unix(uint16_t dos_time, uint16_t dos_date) {
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = 80 + (dos_date >> 9);
    t.tm_mon = clamp((dos_date >> 5) & 15, 1, 12) - 1;
    t.tm_mday = clamp(dos_date & 31, 1, 31);
    t.tm_hour = clamp(dos_time >> 11, 0, 23);
    t.tm_min = clamp((dos_time >> 5) & 63, 0, 59);
    t.tm_sec = clamp((dos_time & 31) * 2, 0, 58);
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}

void set_file_time(int handle, uint16_t dos_time, uint16_t dos_date) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(platform_dos_to_unix(dos_time, dos_date));
    times[0].tv_nsec = 0;
    times[1] = times[0];
    futimens(handle, times);
}

int to_upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Standard output writer.
static unsigned char out_buffer_bytes[512];
static unsigned out_pending;

static void out_write_all(const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t k = write(out_fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        p += k;
        n -= static_cast<size_t>(k);
    }
}

void out_flush() {
    out_write_all(out_buffer_bytes, out_pending);
    out_pending = 0;
}

void out_to_error() {
    out_flush();
    out_fd = 2;
    out_terminal = isatty(2);
}

void out_byte(unsigned char b) {
    if (!out_terminal) {
        out_buffer_bytes[out_pending++] = b;
        if (out_pending == sizeof out_buffer_bytes) out_flush();
        return;
    }
    static const unsigned char half_block[] = {0xE2, 0x96, 0x8C};
    static const unsigned char full_block[] = {0xE2, 0x96, 0x88};
    if (b == 221) out_write_all(half_block, 3);
    else if (b == 219) out_write_all(full_block, 3);
    else out_write_all(&b, 1);
}

// Keyboard.
static struct termios key_saved;
static volatile sig_atomic_t key_raw;

static void key_restore() {
    if (key_raw) tcsetattr(0, TCSANOW, &key_saved);
    key_raw = 0;
}

// Single keys without echo, from the terminal's settings as they are now.
static void key_make_raw() {
    if (tcgetattr(0, &key_saved) != 0) return;
    struct termios raw = key_saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    key_raw = 1;
    tcsetattr(0, TCSANOW, &raw);
}

static const int key_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// The terminal goes back to what the user had before the signal takes its
// default course. A stop (Ctrl-Z) comes back here once the job is
// continued, and the terminal is switched to single keys again, so that the
// question still takes one key and nothing typed meanwhile is left over.
static void key_on_signal(int sig) {
    int saved_errno = errno;
    key_restore();
    struct sigaction dfl, mine;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, &mine);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(sig);
    sigaction(sig, &mine, nullptr);
    key_make_raw();
    errno = saved_errno;
}

static int key_read_byte(int wait_ms) {
    if (wait_ms >= 0) {
        struct pollfd p = {0, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return -1;
    }
    unsigned char c;
    for (;;) {
        ssize_t k = read(0, &c, 1);
        if (k == 1) return c;
        if (k < 0 && errno == EINTR) continue;
        return -1;
    }
}

// A terminal sends a function or cursor key as an escape sequence: ESC, then
// '[' or 'O', parameters, and a final byte from 0x40 to 0x7E.
static uint16_t key_from_escape() {
    int c = key_read_byte(30);
    if (c < 0) return 0x1B;
    if (c != '[' && c != 'O') return 0;
    while ((c = key_read_byte(30)) >= 0) {
        if (c >= 0x40 && c <= 0x7E) break;
    }
    return 0;
}

uint16_t wait_key() {
    out_flush();
    if (!isatty(0)) {
        int c = key_read_byte(-1);
        return c < 0 ? 0 : static_cast<uint16_t>(c);
    }
    struct termios settings;
    if (tcgetattr(0, &settings) != 0) return 0;
    struct sigaction sa, old[sizeof key_signals / sizeof key_signals[0]];
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = key_on_signal;
    for (size_t i = 0; i < sizeof key_signals / sizeof key_signals[0]; i++)
        sigaction(key_signals[i], &sa, &old[i]);
    key_make_raw();
    int c = key_read_byte(-1);
    uint16_t key = c < 0 ? 0 : c == 0x1B ? key_from_escape() : static_cast<uint16_t>(c);
    key_restore();
    for (size_t i = 0; i < sizeof key_signals / sizeof key_signals[0]; i++)
        sigaction(key_signals[i], &old[i], nullptr);
    return key;
}

void exit_program(int status) {
    out_flush();
    _exit(status & 0xFF);
}
