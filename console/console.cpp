// Console output over the platform's standard output.
#include "console/console.h"

#include "platform/platform.h"

void print_char(int c) {
    out_byte(static_cast<unsigned char>(c));
}

void print_text(const char* text) {
    while (*text) print_char(*text++);
}

void print_number(int32_t n) {
    char digits[12];
    int len = 0;
    // Worked on the unsigned magnitude, which the most negative value has too.
    uint32_t v = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    do {
        digits[len++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (n < 0) print_char('-');
    while (len > 0) print_char(digits[--len]);
}

void print_line(const char* text) {
    print_text(text);
    print_char('\n');
}

void print_problem(const char* message) {
    print_char('\n');
    print_line(message);
}
