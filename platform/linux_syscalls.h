// The Linux system calls of the platform layer (platform/posix.cpp), made
// directly with the `syscall` instruction, so that the extractor image needs
// no C library, and the same layer still works inside a program that has
// one (the builder, the tests, the fuzz targets): nothing here is a symbol
// of its own, and every record is the kernel's layout, not the C library's.
//
// Each call returns what the kernel returns: the result, or the error
// number negated (-LINUX_EINTR, ...). Only calls and flags that the x86-64
// kernel has had since 2.6.23 (O_CLOEXEC; utimensat 2.6.22, openat 2.6.16)
// are used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if !defined(__x86_64__)
#error "the Linux platform layer makes x86-64 system calls"
#endif

enum {
    LINUX_READ = 0,
    LINUX_WRITE = 1,
    LINUX_OPEN = 2,
    LINUX_CLOSE = 3,
    LINUX_FSTAT = 5,
    LINUX_LSTAT = 6,
    LINUX_POLL = 7,
    LINUX_LSEEK = 8,
    LINUX_RT_SIGACTION = 13,
    LINUX_RT_SIGRETURN = 15,
    LINUX_IOCTL = 16,
    LINUX_GETPID = 39,
    LINUX_KILL = 62,
    LINUX_FCNTL = 72,
    LINUX_FTRUNCATE = 77,
    LINUX_CHDIR = 80,
    LINUX_MKDIR = 83,
    LINUX_FCHMOD = 91,
    LINUX_OPENAT = 257,
    LINUX_EXIT_GROUP = 231,
    LINUX_UTIMENSAT = 280,
};

enum {
    LINUX_EPERM = 1,
    LINUX_ENOENT = 2,
    LINUX_EINTR = 4,
    LINUX_EACCES = 13,
    LINUX_EEXIST = 17,
    LINUX_ENOTDIR = 20,
    LINUX_ENOSPC = 28,
    LINUX_EROFS = 30,
    LINUX_ENAMETOOLONG = 36,
    LINUX_EDQUOT = 122,
};

enum {
    LINUX_O_RDONLY = 0,
    LINUX_O_WRONLY = 01,
    LINUX_O_RDWR = 02,
    LINUX_O_CREAT = 0100,
    LINUX_O_EXCL = 0200,
    LINUX_O_NOCTTY = 0400,
    LINUX_O_NONBLOCK = 04000,
    LINUX_O_DIRECTORY = 0200000,
    LINUX_O_NOFOLLOW = 0400000,
    LINUX_O_CLOEXEC = 02000000,
};

enum { LINUX_F_GETFD = 1, LINUX_F_GETFL = 3, LINUX_F_SETFL = 4 };

enum {
    LINUX_S_IFMT = 0170000,
    LINUX_S_IFREG = 0100000,
    LINUX_S_ISUID = 04000,
    LINUX_S_ISGID = 02000,
};

enum { LINUX_POLLIN = 1 };

enum {
    LINUX_SIGINT = 2,
    LINUX_SIGQUIT = 3,
    LINUX_SIGPIPE = 13,
    LINUX_SIGTERM = 15,
    LINUX_SIGHUP = 1,
    LINUX_SIGTSTP = 20,
};

enum : unsigned long {
    LINUX_SA_RESTORER = 0x04000000,
    LINUX_SA_NODEFER = 0x40000000,
    LINUX_SA_RESETHAND = 0x80000000,
};

// The terminal's settings as the kernel keeps them (TCGETS, TCSETS).
enum {
    LINUX_TCGETS = 0x5401,
    LINUX_TCSETS = 0x5402,
    LINUX_ICANON = 0000002,
    LINUX_ECHO = 0000010,
    LINUX_INLCR = 0000100,
    LINUX_ICRNL = 0000400,
    LINUX_VTIME = 5,
    LINUX_VMIN = 6,
};

struct LinuxTermios {
    uint32_t iflag, oflag, cflag, lflag;
    unsigned char line;
    unsigned char cc[19];
};

struct LinuxStat {
    uint64_t dev;
    uint64_t ino;
    uint64_t nlink;
    uint32_t mode;
    uint32_t uid, gid;
    uint32_t pad;
    uint64_t rdev;
    int64_t size;
    int64_t blksize;
    int64_t blocks;
    int64_t times[6];  // access, modification, change: seconds and nanoseconds
    int64_t unused[3];
};

struct LinuxTimespec {
    int64_t sec;
    int64_t nsec;
};

struct LinuxPollfd {
    int fd;
    short events, revents;
};

// A handler, its flags, the code it returns through and the signals it
// blocks (the kernel's 64-bit set).
struct LinuxSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};

// The ignoring and default dispositions.
#define LINUX_SIG_DFL (reinterpret_cast<void (*)(int)>(0))
#define LINUX_SIG_IGN (reinterpret_cast<void (*)(int)>(1))

static inline long linux_call1(long n, long a) {
    long r;
    asm volatile("syscall" : "=a"(r) : "0"(n), "D"(a) : "rcx", "r11", "memory");
    return r;
}

static inline long linux_call2(long n, long a, long b) {
    long r;
    asm volatile("syscall" : "=a"(r) : "0"(n), "D"(a), "S"(b) : "rcx", "r11", "memory");
    return r;
}

static inline long linux_call3(long n, long a, long b, long c) {
    long r;
    asm volatile("syscall" : "=a"(r) : "0"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return r;
}

static inline long linux_call4(long n, long a, long b, long c, long d) {
    long r;
    register long r10 asm("r10") = d;
    asm volatile("syscall" : "=a"(r) : "0"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return r;
}

static inline long linux_read(int fd, void* p, size_t n) {
    return linux_call3(LINUX_READ, fd, reinterpret_cast<long>(p), static_cast<long>(n));
}

static inline long linux_write(int fd, const void* p, size_t n) {
    return linux_call3(LINUX_WRITE, fd, reinterpret_cast<long>(p), static_cast<long>(n));
}

static inline int linux_open(const char* name, int flags, int mode) {
    return static_cast<int>(linux_call3(LINUX_OPEN, reinterpret_cast<long>(name), flags, mode));
}

// A name relative to the directory open as `dir` (an absolute one as it is).
static inline int linux_openat(int dir, const char* name, int flags) {
    return static_cast<int>(linux_call3(LINUX_OPENAT, dir, reinterpret_cast<long>(name), flags));
}

static inline void linux_close(int fd) {
    linux_call1(LINUX_CLOSE, fd);
}

static inline long linux_fstat(int fd, LinuxStat* st) {
    return linux_call2(LINUX_FSTAT, fd, reinterpret_cast<long>(st));
}

static inline long linux_lstat(const char* name, LinuxStat* st) {
    return linux_call2(LINUX_LSTAT, reinterpret_cast<long>(name), reinterpret_cast<long>(st));
}

static inline long linux_poll(LinuxPollfd* fds, unsigned n, int wait_ms) {
    return linux_call3(LINUX_POLL, reinterpret_cast<long>(fds), n, wait_ms);
}

static inline int64_t linux_lseek(int fd, int64_t at, int whence) {
    return linux_call3(LINUX_LSEEK, fd, at, whence);
}

static inline long linux_sigaction(int sig, const LinuxSigaction* act, LinuxSigaction* old) {
    return linux_call4(LINUX_RT_SIGACTION, sig, reinterpret_cast<long>(act), reinterpret_cast<long>(old), 8);
}

static inline long linux_ioctl(int fd, unsigned long request, void* arg) {
    return linux_call3(LINUX_IOCTL, fd, static_cast<long>(request), reinterpret_cast<long>(arg));
}

static inline long linux_fcntl(int fd, int command, long arg) {
    return linux_call3(LINUX_FCNTL, fd, command, arg);
}

static inline long linux_ftruncate(int fd, int64_t length) {
    return linux_call2(LINUX_FTRUNCATE, fd, length);
}

static inline long linux_chdir(const char* dir) {
    return linux_call1(LINUX_CHDIR, reinterpret_cast<long>(dir));
}

static inline long linux_mkdir(const char* dir, int mode) {
    return linux_call2(LINUX_MKDIR, reinterpret_cast<long>(dir), mode);
}

static inline long linux_fchmod(int fd, int mode) {
    return linux_call2(LINUX_FCHMOD, fd, mode);
}

// Sets the access and modification times of an open file (no name).
static inline long linux_futimens(int fd, const LinuxTimespec* times) {
    return linux_call4(LINUX_UTIMENSAT, fd, 0, reinterpret_cast<long>(times), 0);
}

// The signal to this process; its default course (ending or stopping) is
// the whole process's, whichever thread takes it.
static inline void linux_raise(int sig) {
    linux_call2(LINUX_KILL, linux_call1(LINUX_GETPID, 0), sig);
}

[[noreturn]] static inline void linux_exit(int status) {
    for (;;) linux_call1(LINUX_EXIT_GROUP, status);
}

// Whether the descriptor is a terminal: whether it has a terminal's settings.
static inline int linux_is_terminal(int fd) {
    LinuxTermios t;
    return linux_ioctl(fd, LINUX_TCGETS, &t) == 0;
}
