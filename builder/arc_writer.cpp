// ARC archive writer. Headers are 29 bytes, little-endian, except that a
// packing type 1 entry has no unpacked size (25 bytes).
#include "builder/arc_writer.h"

#include <stdio.h>
#include <string.h>

#include "decode/crc16.h"

// Works out the fields of an ARC entry and lays its header out in memory. The name check, the date
// functions and the CRC supply values for an `ArcEntry`, which `arc_put_header` then turns into
// bytes. Dates go through one pair of packing helpers, whether they come from a file's time or
// from text. Nothing here touches a file or keeps state between calls.
uint16_t arc_crc16(uint16_t crc, const unsigned char* p, size_t n) {
    // Blocks of at most 2^31 bytes, the most one call takes.
    for (size_t done = 0; done < n;) {
        size_t k = n - done < 0x80000000u ? n - done : 0x80000000u;
        crc = crc16_block(crc, far_near(p + done), static_cast<uint32_t>(k));
        done += k;
    }
    return crc;
}

static uint16_t arc_pack_date(int year, int month, int day) {
    // Seven bits of year, four of month, five of day: 2024-03-15 gives 44 << 9 | 3 << 5 | 15 =
    // 0x586F. The largest year offset is 127, so callers must keep to 1980 to 2107.
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

static uint16_t arc_pack_time(int hour, int minute, int second) {
    // Five bits cannot count 60 seconds, so they hold pairs: 13:45:30 gives 13 << 11 | 45 << 5 |
    // 15 = 0x6DAF, and an odd second is rounded down.
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

int arc_dos_time(time_t t, bool utc, uint16_t* dos_date, uint16_t* dos_time) {
    struct tm lt;
    if (utc) gmtime_r(&t, &lt);
    else localtime_r(&t, &lt);
    int year = lt.tm_year + 1900;
    if (year < 1980) {
        *dos_date = arc_pack_date(1980, 1, 1);
        *dos_time = 0;
        return -1;
    }
    if (year > 2107) {
        *dos_date = arc_pack_date(2107, 12, 31);
        *dos_time = arc_pack_time(23, 59, 58);
        return 1;
    }
    *dos_date = arc_pack_date(year, lt.tm_mon + 1, lt.tm_mday);
    *dos_time = arc_pack_time(lt.tm_hour, lt.tm_min, lt.tm_sec);
    return 0;
}

// The number of `n` digits at `p`, or -1.
static int arc_digits(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

int arc_parse_date(const char* text, uint16_t* dos_date, uint16_t* dos_time) {
    size_t n = strlen(text);
    if ((n != 10 && n != 16 && n != 19) || text[4] != '-' || text[7] != '-') return ARC_DATE_BAD;
    if (n > 10 && ((text[10] != ' ' && text[10] != 'T') || text[13] != ':')) return ARC_DATE_BAD;
    if (n > 16 && text[16] != ':') return ARC_DATE_BAD;
    int y = arc_digits(text, 4), mo = arc_digits(text + 5, 2), d = arc_digits(text + 8, 2);
    int h = n > 10 ? arc_digits(text + 11, 2) : 0, mi = n > 10 ? arc_digits(text + 14, 2) : 0;
    int s = n > 16 ? arc_digits(text + 17, 2) : 0;
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 1980 || y > 2107 || mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] || (mo == 2 && d == 29 && !leap) ||
        h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return ARC_DATE_BAD;
    *dos_date = arc_pack_date(y, mo, d);
    *dos_time = arc_pack_time(h, mi, s);
    return s % 2 != 0 ? ARC_DATE_ROUNDED : ARC_DATE_EXACT;
}

std::string arc_date_bad_text(const std::string& given) {
    return "date '" + given + "' is not 'YYYY-MM-DD HH:MM:SS' ('YYYY-MM-DD HH:MM', 'YYYY-MM-DD', or a T " +
           "for the blank) from 1980 to 2107";
}

std::string arc_date_rounded_text(const std::string& given, uint16_t dos_date, uint16_t dos_time) {
    return "--date " + given + ": DOS times hold even seconds; stored as " + arc_format_date(dos_date, dos_time);
}

bool arc_parse_epoch(const char* text, time_t* t) {
    if (*text == 0) return false;
    // Far past 2107 the count no longer matters: it stops growing there.
    const uint64_t far = UINT64_C(1) << 40;
    uint64_t v = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v > far ? v : v * 10 + static_cast<uint64_t>(*p - '0');
    }
    *t = static_cast<time_t>(v);
    return true;
}

std::string arc_format_date(uint16_t dos_date, uint16_t dos_time) {
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", (dos_date >> 9) + 1980,
             (dos_date >> 5) & 15, dos_date & 31, dos_time >> 11, (dos_time >> 5) & 63,
             (dos_time & 31) * 2);
    return text;
}

size_t arc_header_size(int packing_type) {
    return packing_type == 1 ? ARC_SHORT_HEADER_SIZE : ARC_HEADER_SIZE;
}

static unsigned char* arc_put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    return p + 2;
}

size_t arc_put_header(const ArcEntry& e, unsigned char* out) {
    out[0] = 0x1A;
    out[1] = static_cast<unsigned char>(e.packing_type);
    memset(out + 2, 0, ARC_NAME_SIZE);
    // The field was zeroed first, so a shorter name is padded with zeros.
    memcpy(out + 2, e.name.data(), e.name.size() < 12 ? e.name.size() : 12);
    unsigned char* p = out + 2 + ARC_NAME_SIZE;
    // Low half first, then the high half, makes a 32-bit little-endian value: 0x00012345 is stored
    // as 45 23 01 00.
    p = arc_put16(p, e.compressed_size & 0xFFFF);
    p = arc_put16(p, e.compressed_size >> 16);
    p = arc_put16(p, e.date);
    p = arc_put16(p, e.time);
    p = arc_put16(p, e.crc);
    // Must agree with `arc_header_size`, which picks the short size for the same type.
    if (e.packing_type != 1) {
        p = arc_put16(p, e.unpacked_size & 0xFFFF);
        p = arc_put16(p, e.unpacked_size >> 16);
    }
    return static_cast<size_t>(p - out);
}
