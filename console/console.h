// Console output: every message of the program goes to standard output
// through these operations, and `fatal_error` is the way out when the run
// cannot go on.
#pragma once

#include <stdint.h>

void print_text(const char* text);
void print_line(const char* text);
void print_char(int c);
// A number in decimal, with a minus sign when negative.
void print_number(int32_t n);
[[noreturn]] void fatal_error(const char* message);
