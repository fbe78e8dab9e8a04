// The listing: fixed columns, numbers right-aligned, the date and time as
// the archive's DOS words hold them (a field out of range is shown as it
// stands).
#include "driver/listing.h"

#include "console/console.h"
#include "driver/extract.h"

// `v` in decimal, at least `width` characters, padded in front with `fill`.
static void list_number(uint32_t v, int width, char fill) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (width-- > n) print_char(fill);
    while (n > 0) print_char(digits[--n]);
}

static void list_pair(unsigned v, char after) {
    list_number(v, 2, '0');
    print_char(after);
}

void list_heading() {
    print_text("      Size     Packed  Date       Time      Name\n");
}

int list_entry(const ArcHeader* h) {
    list_number(h->unpacked_size, 10, ' ');
    print_char(' ');
    list_number(h->compressed_size, 10, ' ');
    print_text("  ");
    list_number(1980u + (h->date >> 9), 4, '0');
    print_char('-');
    list_pair((h->date >> 5) & 15, '-');
    list_pair(h->date & 31, ' ');
    list_pair(h->time >> 11, ':');
    list_pair((h->time >> 5) & 63, ':');
    list_pair((h->time & 31) * 2u, ' ');
    print_char(' ');
    extract_print_name(h->name);
    print_char('\n');
    return EXTRACT_WHOLE;
}
