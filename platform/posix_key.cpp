// The keyboard of the Linux platform layer (platform/posix.cpp): the one
// key of the overwrite question, from standard input. On a terminal it is
// switched to single-key mode without echo only for the one key read, and
// restored on every way out, signals included. A unit of its own, so that
// the tools that link the platform layer for its files (mksfx) hold no
// key reader.
#include "platform/platform.h"

#include "platform/linux_syscalls.h"

static LinuxTermios key_saved;
static volatile int key_raw;

static void key_restore() {
    if (key_raw) linux_ioctl(0, LINUX_TCSETS, &key_saved);
    key_raw = 0;
}

// Single keys without echo, from the terminal's settings as they are now.
static void key_make_raw() {
    if (linux_ioctl(0, LINUX_TCGETS, &key_saved) != 0) return;
    LinuxTermios raw = key_saved;
    raw.lflag &= ~static_cast<uint32_t>(LINUX_ICANON | LINUX_ECHO);
    raw.iflag &= ~static_cast<uint32_t>(LINUX_ICRNL | LINUX_INLCR);
    raw.cc[LINUX_VMIN] = 1;
    raw.cc[LINUX_VTIME] = 0;
    key_raw = 1;
    linux_ioctl(0, LINUX_TCSETS, &raw);
}

static const int key_signals[] = {LINUX_SIGINT, LINUX_SIGTERM, LINUX_SIGHUP, LINUX_SIGQUIT, LINUX_SIGTSTP};
enum { KEY_SIGNALS = sizeof key_signals / sizeof key_signals[0] };

// Installs `handler` for each of key_signals, keeping what was there in
// `old`, or (with no handler) puts `old` back.
static void key_handlers(const LinuxSigaction* handler, LinuxSigaction* old) {
#pragma GCC unroll 1
    for (int i = 0; i < KEY_SIGNALS; i++)
        linux_sigaction(key_signals[i], handler ? handler : &old[i], handler ? &old[i] : nullptr);
}

// The kernel returns from a handler through the code its record names.
extern "C" void posix_signal_return();
asm(".text\n"
    ".type posix_signal_return, @function\n"
    "posix_signal_return:\n"
    "\tmov $15, %eax\n"  // LINUX_RT_SIGRETURN
    "\tsyscall\n"
    ".size posix_signal_return, . - posix_signal_return\n");

static void key_on_signal(int sig);

// The handler is taken back as the signal comes (the default course is
// then its own) and does not hold the signal off while it runs.
static const LinuxSigaction key_handler = {key_on_signal, LINUX_SA_RESTORER | LINUX_SA_RESETHAND | LINUX_SA_NODEFER,
                                           posix_signal_return, 0};

// The terminal goes back to what the user had before the signal takes its
// default course. A stop (Ctrl-Z) comes back here once the job is
// continued, and the handler and single keys are set again, so that the
// question still takes one key and nothing typed meanwhile is left over.
static void key_on_signal(int sig) {
    key_restore();
    linux_raise(sig);
    linux_sigaction(sig, &key_handler, nullptr);
    key_make_raw();
}

static int key_read_byte(int wait_ms) {
    if (wait_ms >= 0) {
        LinuxPollfd p = {0, LINUX_POLLIN, 0};
        if (linux_poll(&p, 1, wait_ms) <= 0) return -1;
    }
    unsigned char c;
    for (;;) {
        long k = linux_read(0, &c, 1);
        if (k == 1) return c;
        if (k == -LINUX_EINTR) continue;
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
    if (!linux_is_terminal(0)) {
        int c = key_read_byte(-1);
        return c < 0 ? 0 : static_cast<uint16_t>(c);
    }
    LinuxTermios settings;
    if (linux_ioctl(0, LINUX_TCGETS, &settings) != 0) return 0;
    LinuxSigaction old[KEY_SIGNALS];
    key_handlers(&key_handler, old);
    key_make_raw();
    int c = key_read_byte(-1);
    uint16_t key = c < 0 ? 0 : c == 0x1B ? key_from_escape() : static_cast<uint16_t>(c);
    key_restore();
    key_handlers(nullptr, old);
    return key;
}
