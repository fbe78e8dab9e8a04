// Console output: every message of the program goes to standard output
// through these operations.
#pragma once

#include <stdint.h>

void print_text(const char* text);
void print_line(const char* text);
void print_char(int c);
// A number in decimal, with a minus sign when negative.
void print_number(int32_t n);
// A message that ends the run, on a line of its own: a newline in front,
// one behind; the caller then ends the run with status 1.
void print_problem(const char* message);
