// The listing's layout: eight columns two blanks apart, numbers
// right-aligned, the date and time as the archive's DOS words hold them (a
// field out of range is shown as it stands), the CRC in hexadecimal. A
// number of up to 64 bits is held as two 32-bit halves and divided in
// 16-bit steps, which every target's 32-bit arithmetic does without a
// library (the DOS image links none).
#include "driver/listing.h"

// The column titles, then their rule, which also stands over the totals.
const char list_heading[] =
    "      Size      Packed  Ratio  Type  Date        Time      CRC   Name\n"
    "----------  ----------  -----  ----  ----------  --------  ----  ------------\n";
enum { LIST_RULE_AT = 70, LIST_NAME_COLUMN = 65 };

static char* list_text(char* p, const char* text) {
    while (*text) *p++ = *text++;
    return p;
}

// high * 2^32 + low in decimal, at least `width` characters, padded in
// front with `fill`. The number is divided by ten as four 16-bit digits,
// from the top.
static char* list_number(char* p, uint32_t high, uint32_t low, int width, char fill) {
    uint16_t part[4] = {static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high),
                        static_cast<uint16_t>(low >> 16), static_cast<uint16_t>(low)};
    char digits[20];
    int n = 0, more;
    do {
        uint32_t rest = 0;
        more = 0;
        for (int i = 0; i < 4; i++) {
            rest = rest << 16 | part[i];
            part[i] = static_cast<uint16_t>(rest / 10);
            rest %= 10;
            more |= part[i];
        }
        digits[n++] = static_cast<char>('0' + rest);
    } while (more);
    while (width-- > n) *p++ = fill;
    while (n > 0) *p++ = digits[--n];
    return p;
}

// Size, packed size (its width, like others below, takes in the two
// blanks in front of its column) and the share of the size that packing
// saved, in whole percent toward zero (0 for data that did not shrink).
// The sizes are halved together until 100 times the size fits 32 bits.
static char* list_sizes(char* p, uint32_t high, uint32_t size, uint32_t packed) {
    p = list_number(p, high, size, 10, ' ');
    p = list_number(p, 0, packed, 12, ' ');
    while (high || size >> 25) size = size >> 1 | high << 31, high >>= 1, packed >>= 1;
    uint32_t percent = packed < size ? (size - packed) * 100 / size : 0;
    return list_text(list_number(p, 0, percent, 6, ' '), "%");
}

void list_entry(char* line, const ArcHeader* h, ListTotals* totals) {
    totals->entries++;
    totals->packed += h->compressed_size;
    totals->unpacked += h->unpacked_size;
    totals->unpacked_high += totals->unpacked < h->unpacked_size;
    char* p = list_sizes(line, 0, h->unpacked_size, h->compressed_size);
    p = list_number(p, 0, h->packing_type, 6, ' ');
    // The date and the time, field by field from the two DOS words: the
    // text in front, the width, what pads it, where the field lies.
    static const unsigned char fields[][7] = {{' ', ' ', 0, 4, '0', 25, 127}, {'-', 0, 0, 2, '0', 21, 15},
                                              {'-', 0, 0, 2, '0', 16, 31},    {' ', ' ', 0, 2, '0', 11, 31},
                                              {':', 0, 0, 2, '0', 5, 63},     {':', 0, 0, 2, '0', 0, 31}};
    uint32_t stamp = static_cast<uint32_t>(h->date) << 16 | h->time;
    for (int i = 0; i < 6; i++) {
        uint32_t v = stamp >> fields[i][5] & fields[i][6];
        v = i == 0 ? v + 1980 : i == 5 ? v * 2 : v;  // the year from 1980, the seconds in steps of two
        p = list_number(list_text(p, reinterpret_cast<const char*>(fields[i])), 0, v, fields[i][3],
                        static_cast<char>(fields[i][4]));
    }
    p = list_text(p, "  ");
    for (int shift = 12; shift >= 0; shift -= 4) *p++ = "0123456789ABCDEF"[h->crc >> shift & 15];
    *list_text(p, "  ") = 0;
}

void list_totals(char* line, const ListTotals* totals) {
    char* row = list_text(line, list_heading + LIST_RULE_AT);
    char* p = list_sizes(row, totals->unpacked_high, totals->unpacked, totals->packed);
    while (p < row + LIST_NAME_COLUMN) *p++ = ' ';
    p = list_number(p, 0, totals->entries, 0, ' ');
    *list_text(p, totals->entries == 1 ? " entry\n" : " entries\n") = 0;
}
