// Everything mksfx prints: lines on standard output, messages on standard
// error, and the progress line that the meter draws on a terminal. They
// meet here under one lock, so that the progress line is cleared before any
// other line reaches the terminal it is on, and every write is checked: a
// stream that could not be written makes the run fail (`say_finish`).
#pragma once

#include <string>

// Notes which streams are terminals; once, before any thread prints.
void say_init();
// printf-like, to standard output as it is (no prefix, no newline added).
void say_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "mksfx: ", the message and a newline, on standard error.
void say_err(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text as it is on standard error (the usage after a problem).
void say_err_text(const std::string& text);
// The progress line, drawn over the one before; standard error must be a
// terminal (the meter checks).
void say_progress(const std::string& text);
// Clears the progress line, if one is drawn.
void say_progress_clear();
// Flushes both streams. When one of them could not be written, standard
// output's failure is reported on standard error, and the status becomes
// 2; otherwise `status` is returned.
int say_finish(int status);
