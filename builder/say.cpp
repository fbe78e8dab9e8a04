// Printing: each call formats its text first, then writes it under the lock
// that the progress line shares. On a terminal, standard output is flushed
// line by line, so that its lines and the progress line on standard error
// come in the order they were printed; a message on standard error flushes
// standard output first, for the same order in a log that takes both. The
// first error of each stream is kept for `say_finish`.
#include "builder/say.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

struct SayState {
    pthread_mutex_t lock;
    bool out_terminal;
    size_t progress_width;  // of the progress line on the screen; 0: none
    int out_error;          // the first errno of each stream, 0 while none
    int err_error;
};

static SayState say_state = {PTHREAD_MUTEX_INITIALIZER, false, 0, 0, 0};

void say_init() {
    say_state.out_terminal = isatty(1) == 1;
}

static void say_write(FILE* stream, const std::string& text, int* error) {
    if (fwrite(text.data(), 1, text.size(), stream) != text.size() && *error == 0)
        *error = errno ? errno : EIO;
}

static void say_flush(FILE* stream, int* error) {
    if (fflush(stream) != 0 && *error == 0) *error = errno ? errno : EIO;
}

static void say_clear_locked() {
    if (say_state.progress_width == 0) return;
    say_write(stderr, "\r" + std::string(say_state.progress_width, ' ') + "\r", &say_state.err_error);
    say_state.progress_width = 0;
}

static std::string say_format(const char* format, va_list args) {
    char small[512];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n < 0) {
        text = format;
    } else if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

void say_out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = say_format(format, args);
    va_end(args);
    pthread_mutex_lock(&say_state.lock);
    if (say_state.out_terminal) say_clear_locked();
    say_write(stdout, text, &say_state.out_error);
    if (say_state.out_terminal) say_flush(stdout, &say_state.out_error);
    pthread_mutex_unlock(&say_state.lock);
}

void say_err_text(const std::string& text) {
    pthread_mutex_lock(&say_state.lock);
    say_flush(stdout, &say_state.out_error);
    say_clear_locked();
    say_write(stderr, text, &say_state.err_error);
    pthread_mutex_unlock(&say_state.lock);
}

void say_err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = say_format(format, args);
    va_end(args);
    say_err_text("mksfx: " + text + "\n");
}

void say_progress(const std::string& text) {
    pthread_mutex_lock(&say_state.lock);
    std::string line = "\r" + text;
    // Blanks over what is left of a longer line drawn before.
    if (text.size() < say_state.progress_width) line.append(say_state.progress_width - text.size(), ' ');
    say_write(stderr, line, &say_state.err_error);
    say_state.progress_width = text.size() > say_state.progress_width ? text.size() : say_state.progress_width;
    pthread_mutex_unlock(&say_state.lock);
}

void say_progress_clear() {
    pthread_mutex_lock(&say_state.lock);
    say_clear_locked();
    pthread_mutex_unlock(&say_state.lock);
}

int say_finish(int status) {
    pthread_mutex_lock(&say_state.lock);
    say_clear_locked();
    say_flush(stdout, &say_state.out_error);
    if (say_state.out_error == 0 && ferror(stdout)) say_state.out_error = EIO;
    int out_error = say_state.out_error;
    pthread_mutex_unlock(&say_state.lock);
    if (out_error != 0) say_err("cannot write to standard output: %s", strerror(out_error));
    pthread_mutex_lock(&say_state.lock);
    say_flush(stderr, &say_state.err_error);
    bool err_failed = say_state.err_error != 0 || ferror(stderr);
    pthread_mutex_unlock(&say_state.lock);
    return out_error != 0 || err_failed ? 2 : status;
}
