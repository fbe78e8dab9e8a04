// Console output over the platform's standard output.
#include "driver/console.h"

#include "driver/archive.h"
#include "platform/platform.h"

void print_char(int c) {
    out_byte(static_cast<unsigned char>(c));
}

void print_text(const char* text) {
    while (*text) print_char(*text++);
}

void print_line(const char* text) {
    print_text(text);
    print_char('\n');
}

// Bounded by ARC_NAME_SIZE, since a stored name may fill its 13 bytes without a NUL.
void print_name(const char* name) {
    for (int i = 0; i < ARC_NAME_SIZE && name[i]; i++) {
        // Unsigned, so that where char is signed, bytes from 0x80 up do not compare below 0x20 and
        // become '?'.
        unsigned char c = static_cast<unsigned char>(name[i]);
        print_char(c < 0x20 || c == 0x7F ? '?' : c);
    }
}

// Ends the run with status 1; read_header relies on this not returning after a damaged header.
void fatal_error(const char* message) {
    print_char('\n');
    print_text(message);
    print_char('\n');
    exit_program(1);
}
