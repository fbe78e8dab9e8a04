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

void list_heading() {
    print_text("      Size     Packed  Date       Time      Name\n");
}

// Each field: the text in front of it, its width and what pads it.
struct ListField {
    char before[3];
    char width;
    char fill;
};

int list_entry(const ArcHeader* h) {
    static const ListField fields[] = {{"", 10, ' '}, {" ", 10, ' '}, {"  ", 4, '0'}, {"-", 2, '0'},
                                       {"-", 2, '0'}, {" ", 2, '0'}, {":", 2, '0'}, {":", 2, '0'}};
    const uint32_t values[] = {h->unpacked_size, h->compressed_size, 1980u + (h->date >> 9),
                               (h->date >> 5) & 15u, h->date & 31u, h->time >> 11u & 31u,
                               (h->time >> 5) & 63u, (h->time & 31u) * 2u};
    for (int i = 0; i < 8; i++) {
        print_text(fields[i].before);
        list_number(values[i], fields[i].width, fields[i].fill);
    }
    print_text("  ");
    extract_print_name(h->name);
    print_char('\n');
    return EXTRACT_WHOLE;
}
