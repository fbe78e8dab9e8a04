// Platform services over the Linux kernel's system calls
// (platform/linux_syscalls.h), with no C library beneath them: the
// extractor image links nothing else, and the builder, the tests and the
// fuzz targets link the same layer beside their C library.
//
// Files are plain descriptors. The program reads itself through
// /proc/self/exe, whatever name or link it was started by, or, started
// from a copy of the image, through the file SFX_PROGRAM names; the arguments
// are main's, the environment is `environ` (set by the image's start-up,
// platform/posix_start.S, or by the C library). An existing file is
// replaced in place only while it is the one name of its inode, and loses
// a set-user-ID or set-group-ID bit first. No read takes a descriptor past
// FILE_POSITION_LIMIT. Local time comes from platform/local_time.h, with
// the zone found as the C library finds it.
//
// Standard output goes through a small writer of our own: on a terminal
// every byte is written at once (with the two PC block characters shown as
// their Unicode forms); redirected, it is a log: no progress is drawn
// (out_draws_progress), the text is held in a 512-byte buffer and written
// as UTF-8 (a name's bytes as they stand where they make UTF-8, every other
// byte of 128 or more as U+FFFD) with no control bytes but the newlines.
// Before platform_start (a program that only links this layer) the bytes
// go out unchanged, buffered. The keyboard is platform/posix_key.cpp's.
#include "platform/platform.h"
#include "platform/dir_path.h"

#include "platform/arena.h"
#include "platform/linux_syscalls.h"
#include "platform/local_time.h"

extern "C" char** environ;

static int out_fd = 1;
static int out_terminal;
static int out_plain;
static int arg_total;
static char** arg_list;
static const char* run_name;

void platform_start(int argc, char** argv) {
    // A standard descriptor that was closed at start would otherwise be
    // handed out again, and the program's own file must never be handle 0,
    // which stands for no file at all.
    // (A loop around a system call stays a loop: unrolled, it is longer.)
#pragma GCC unroll 1
    for (int fd = 0; fd <= 2; fd++)
        if (linux_fcntl(fd, LINUX_F_GETFD, 0) < 0)
            linux_open("/dev/null", fd == 0 ? LINUX_O_RDONLY : LINUX_O_WRONLY, 0);
    LinuxSigaction ignore = {LINUX_SIG_IGN, 0, nullptr, 0};
    linux_sigaction(LINUX_SIGPIPE, &ignore, nullptr);
    out_fd = 1;
    out_terminal = linux_is_terminal(1);
    out_plain = !out_terminal;
    arg_total = argc > 1 ? argc - 1 : 0;
    arg_list = argv;
    run_name = nullptr;
    if (argc > 0 && argv[0]) {
        run_name = argv[0];
        for (const char* p = argv[0]; *p; p++)
            if (*p == '/') run_name = p + 1;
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

static Arena posix_arena;

uint32_t free_memory() {
    return 2u * (65000u + 1000u);
}

FarPtr alloc_buffer(FarCount size) {
    return arena_take(&posix_arena, size);
}

int open_read(const char* name) {
    return linux_open(name, LINUX_O_RDONLY | LINUX_O_CLOEXEC, 0);
}

static const char* posix_environment(const char* name);

// A program file that holds this image behind others (mksfx --target
// all) starts it from a copy of the image and names itself in
// SFX_PROGRAM; /proc/self/exe is then the copy.
int open_self() {
    const char* program = posix_environment("SFX_PROGRAM");
    return linux_open(program ? program : "/proc/self/exe", LINUX_O_RDONLY | LINUX_O_CLOEXEC, 0);
}

// The ELF header and program headers of the running program, as the
// linker lays them out in its first loaded segment.
struct PosixElfHeader {
    unsigned char ident[12];
    uint32_t place;  // the identification's last bytes, padding to the kernel
    uint16_t type, machine;
    uint32_t version;
    uint64_t entry, phoff, shoff;
    uint32_t flags;
    uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};

struct PosixProgramHeader {
    uint32_t type, flags;
    uint64_t offset, vaddr, paddr, filesz, memsz, align;
};

enum { POSIX_PT_LOAD = 1 };

// Where the linker put the ELF header: the first byte the program loaded.
extern "C" const unsigned char __ehdr_start[] __attribute__((visibility("hidden")));

// The load segments map file offsets to addresses; the first one, which
// holds the ELF header, says where the program was loaded. The image lies
// at the start of its program file, or, in one for several systems, where
// the ELF header's `place` says (driver/layout.h).
uint32_t image_file_offset(const void* p) {
    const unsigned char* base = __ehdr_start;
    const PosixElfHeader* eh = reinterpret_cast<const PosixElfHeader*>(base);
    const PosixProgramHeader* ph = reinterpret_cast<const PosixProgramHeader*>(base + eh->phoff);
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    uintptr_t load = 0;
    int first = 1;
    for (int i = 0; i < eh->phnum; i++) {
        if (ph[i].type != POSIX_PT_LOAD) continue;
        if (first) load = reinterpret_cast<uintptr_t>(base) - (ph[i].vaddr - ph[i].offset);
        first = 0;
        uintptr_t start = load + ph[i].vaddr;
        if (at >= start && at - start < ph[i].filesz)
            return static_cast<uint32_t>(eh->place + ph[i].offset + (at - start));
    }
    return 0;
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
    LinuxStat entry, own;
    return linux_lstat(name, &entry) == 0 && linux_fstat(self, &own) == 0 &&
           (entry.mode & LINUX_S_IFMT) == LINUX_S_IFREG && entry.dev == own.dev && entry.ino == own.ino;
}

// What a failed mkdir or chdir says, as one of the reasons every target
// gives.
static int posix_dir_reason(long error) {
    switch (-error) {
    case LINUX_ENOTDIR: return DIR_NOT_DIRECTORY;
    case LINUX_EACCES: case LINUX_EPERM: case LINUX_EROFS: return DIR_DENIED;
    case LINUX_ENOENT: return DIR_MISSING;
    case LINUX_ENAMETOOLONG: return DIR_TOO_LONG;
    case LINUX_ENOSPC: case LINUX_EDQUOT: return DIR_FULL;
    default: return DIR_FAILED;
    }
}

// Whatever is there already counts as made: a file in the way is found by
// the level below it, or by chdir.
static int posix_make_level(const char* level) {
    long made = linux_mkdir(level, 0777);
    return made == 0 || made == -LINUX_EEXIST ? DIR_USABLE : posix_dir_reason(made);
}

int make_directories(const char* dir) {
    static char path[4096];
    for (size_t n = 0; (path[n] = dir[n]) != 0; n++)
        if (n + 1 == sizeof path) return DIR_TOO_LONG;
    return dir_path_make(path, 0, posix_make_level);
}

int enter_directory(const char* dir) {
    int made = make_directories(dir);
    if (made != DIR_USABLE) return made;
    long entered = linux_chdir(dir);
    return entered == 0 ? DIR_USABLE : posix_dir_reason(entered);
}

int file_exists(const char* name) {
    LinuxStat st;
    return linux_lstat(name, &st) != -LINUX_ENOENT;
}

// A plain file with no write permission bit is read-only, also for root.
// One with another name elsewhere (a hard link) is refused, since writing it
// would change the file under that name too; a set-user-ID or set-group-ID
// bit goes before the first byte is changed, as it would for anyone but
// root, since the content is no longer the one that was trusted.
static int create_existing(const char* name) {
    int fd = linux_open(name, LINUX_O_RDWR | LINUX_O_NOFOLLOW | LINUX_O_NONBLOCK | LINUX_O_NOCTTY | LINUX_O_CLOEXEC, 0);
    if (fd < 0) return -1;
    LinuxStat st;
    const uint32_t privileged = LINUX_S_ISUID | LINUX_S_ISGID;
    if (linux_fstat(fd, &st) != 0 || (st.mode & LINUX_S_IFMT) != LINUX_S_IFREG || (st.mode & 0222) == 0 ||
        st.nlink != 1 || ((st.mode & privileged) && linux_fchmod(fd, st.mode & 07777 & ~privileged) != 0) ||
        linux_ftruncate(fd, 0) != 0) {
        linux_close(fd);
        return -1;
    }
    linux_fcntl(fd, LINUX_F_SETFL, linux_fcntl(fd, LINUX_F_GETFL, 0) & ~LINUX_O_NONBLOCK);
    return fd;
}

int create_file(const char* name, int attribute) {
    (void)attribute;
    int fd = linux_open(name, LINUX_O_RDWR | LINUX_O_CREAT | LINUX_O_EXCL | LINUX_O_NOFOLLOW | LINUX_O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (fd != -LINUX_EEXIST) return -1;
    return create_existing(name);
}

int name_is_reserved(const char* name) {
    (void)name;
    return 0;
}

void close_file(int handle) {
    linux_close(handle);
}

FarCount read_bytes(int handle, FarPtr buffer, FarCount count) {
    unsigned char* p = buffer;
    FarCount done = 0;
    while (done < count) {
        long k = linux_read(handle, p + done, count - done);
        if (k == -LINUX_EINTR) continue;
        if (k <= 0) break;
        done += static_cast<FarCount>(k);
    }
    return done;
}

FarCount write_bytes(int handle, FarPtr buffer, FarCount count) {
    const unsigned char* p = buffer;
    FarCount done = 0;
    while (done < count) {
        long k = linux_write(handle, p + done, count - done);
        if (k == -LINUX_EINTR) continue;
        if (k <= 0) break;
        done += static_cast<FarCount>(k);
    }
    return done;
}

// The origins are lseek's own.
uint32_t seek(int handle, int64_t distance, int origin) {
    int64_t at = linux_lseek(handle, distance, origin);
    return at < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(at);
}

uint64_t file_length(int handle) {
    LinuxStat st;
    if (linux_fstat(handle, &st) != 0) return 0;
    return static_cast<uint64_t>(st.size);
}

static int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// The value of an environment variable, or null.
static const char* posix_environment(const char* name) {
    for (char** e = environ; e && *e; e++) {
        const char* a = *e;
        const char* b = name;
        while (*b && *a == *b) a++, b++;
        if (*b == 0 && *a == '=') return a + 1;
    }
    return nullptr;
}

// The compiled zone file that TZ names, as the C library reads it: a path
// of its own (after an optional ':'), a name under TZDIR or
// /usr/share/zoneinfo, /etc/localtime when TZ is not set; an empty TZ is
// UTC. Where no file can be read, TZ's text is the rule.
enum { POSIX_ZONE_FILE = 32768 };
static void posix_local_zone(LocalZone* zone, unsigned char* file) {
    const char* tz = posix_environment("TZ");
    zone->file = nullptr;
    zone->size = 0;
    zone->rule = tz;
    if (tz && *tz == 0) return;
    if (tz && *tz == ':') zone->rule = ++tz;
    const char* dir = posix_environment("TZDIR");
    if (!dir || *dir == 0) dir = "/usr/share/zoneinfo";
    if (!tz || *tz == 0) tz = "/etc/localtime";
    int at = linux_open(dir, LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_CLOEXEC, 0);
    int fd = linux_openat(at, tz, LINUX_O_RDONLY | LINUX_O_CLOEXEC);
    linux_close(at);
    if (fd < 0) return;
    uint32_t size = 0;
    long k;
    while (size < POSIX_ZONE_FILE - 1 && (k = linux_read(fd, file + size, POSIX_ZONE_FILE - 1 - size)) != 0) {
        if (k == -LINUX_EINTR) continue;
        if (k < 0) break;
        size += static_cast<uint32_t>(k);
    }
    linux_close(fd);
    file[size] = 0;
    zone->file = file;
    zone->size = size;
}

int64_t platform_dos_to_unix(uint16_t dos_time, uint16_t dos_date) {
    unsigned char file[POSIX_ZONE_FILE];
    LocalZone zone;
    posix_local_zone(&zone, file);
    return local_time_to_utc(&zone, 1980 + (dos_date >> 9), clamp((dos_date >> 5) & 15, 1, 12),
                             clamp(dos_date & 31, 1, 31), clamp(dos_time >> 11, 0, 23),
                             clamp((dos_time >> 5) & 63, 0, 59), clamp((dos_time & 31) * 2, 0, 58));
}

void set_file_time(int handle, uint16_t dos_time, uint16_t dos_date) {
    LinuxTimespec times[2];
    times[0].sec = platform_dos_to_unix(dos_time, dos_date);
    times[0].nsec = 0;
    times[1] = times[0];
    linux_futimens(handle, times);
}

int to_upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Standard output writer.
static unsigned char out_buffer_bytes[512];
static unsigned out_pending;

static void out_write_all(const unsigned char* p, size_t n) {
    while (n > 0) {
        long k = linux_write(out_fd, p, n);
        if (k == -LINUX_EINTR) continue;
        if (k <= 0) return;
        p += k;
        n -= static_cast<size_t>(k);
    }
}

static void out_put(unsigned char b) {
    out_buffer_bytes[out_pending++] = b;
    if (out_pending == sizeof out_buffer_bytes) {
        out_write_all(out_buffer_bytes, out_pending);
        out_pending = 0;
    }
}

// A log's text: the start of a UTF-8 sequence is held until it is whole.
static unsigned char out_held[4];
static unsigned out_held_count, out_held_need;

static void out_replacement() {
    out_put(0xEF);
    out_put(0xBF);
    out_put(0xBD);
}

static void out_text_byte(unsigned char b) {
    if (out_held_count) {
        unsigned char lead = out_held[0];
        unsigned char low = 0x80, high = 0xBF;
        if (out_held_count == 1) {
            // The second byte rules out overlong forms, surrogates and
            // code points past U+10FFFF.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (b >= low && b <= high) {
            out_held[out_held_count++] = b;
            if (out_held_count == out_held_need) {
                for (unsigned i = 0; i < out_held_count; i++) out_put(out_held[i]);
                out_held_count = 0;
            }
            return;
        }
        out_replacement();
        out_held_count = 0;
    }
    if (b >= 0xC2 && b <= 0xF4) {
        out_held[0] = b;
        out_held_count = 1;
        out_held_need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    } else if (b >= 0x80) {
        out_replacement();
    } else if ((b >= 0x20 && b != 0x7F) || b == '\n') {
        out_put(b);
    }
}

void out_flush() {
    if (out_held_count) out_replacement();
    out_held_count = 0;
    out_write_all(out_buffer_bytes, out_pending);
    out_pending = 0;
}

int out_draws_progress() {
    return !out_plain;
}

void out_to_error() {
    out_flush();
    out_fd = 2;
    out_terminal = linux_is_terminal(2);
    out_plain = !out_terminal;
}

void out_byte(unsigned char b) {
    if (out_plain) {
        out_text_byte(b);
    } else if (!out_terminal) {
        out_put(b);
    } else {
        static const unsigned char half_block[] = {0xE2, 0x96, 0x8C};
        static const unsigned char full_block[] = {0xE2, 0x96, 0x88};
        if (b == 221) out_write_all(half_block, 3);
        else if (b == 219) out_write_all(full_block, 3);
        else out_write_all(&b, 1);
    }
}

void exit_program(int status) {
    out_flush();
    linux_exit(status & 0xFF);
}
