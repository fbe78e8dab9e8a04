// ARC archive writer. Headers are 29 bytes, little-endian, except that a
// packing type 1 entry has no unpacked size (25 bytes).
#include "builder/arc_writer.h"

#include <string.h>

#include "decode/sink.h"

uint16_t arc_crc16(const unsigned char* p, size_t n) {
    uint16_t crc = 0;
    // Blocks of at most 2^31 bytes, the most one call takes.
    for (size_t done = 0; done < n;) {
        size_t k = n - done < 0x80000000u ? n - done : 0x80000000u;
        crc = crc16_block(crc, far_near(p + done), static_cast<uint32_t>(k));
        done += k;
    }
    return crc;
}

static bool arc_name_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

bool arc_valid_name(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (unsigned char c : base + ext)
        if (!arc_name_char(c)) return false;
    return true;
}

void arc_dos_time(time_t t, uint16_t* dos_date, uint16_t* dos_time) {
    struct tm lt;
    localtime_r(&t, &lt);
    int year = lt.tm_year + 1900;
    if (year < 1980) {
        *dos_date = (1 << 5) | 1;
        *dos_time = 0;
        return;
    }
    if (year > 2107) {
        *dos_date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *dos_time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *dos_date = static_cast<uint16_t>(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    *dos_time = static_cast<uint16_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
}

static void arc_put16(std::vector<unsigned char>* out, uint32_t v) {
    out->push_back(static_cast<unsigned char>(v));
    out->push_back(static_cast<unsigned char>(v >> 8));
}

static void arc_put32(std::vector<unsigned char>* out, uint32_t v) {
    arc_put16(out, v & 0xFFFF);
    arc_put16(out, v >> 16);
}

void arc_write_entry(std::vector<unsigned char>* out, const ArcEntry& e) {
    out->push_back(0x1A);
    out->push_back(static_cast<unsigned char>(e.packing_type));
    char name[13];
    memset(name, 0, sizeof name);
    memcpy(name, e.name.data(), e.name.size() < 12 ? e.name.size() : 12);
    out->insert(out->end(), name, name + sizeof name);
    arc_put32(out, static_cast<uint32_t>(e.data.size()));
    arc_put16(out, e.date);
    arc_put16(out, e.time);
    arc_put16(out, e.crc);
    if (e.packing_type != 1) arc_put32(out, e.unpacked_size);
    out->insert(out->end(), e.data.begin(), e.data.end());
}

void arc_write_end(std::vector<unsigned char>* out) {
    out->push_back(0x1A);
    out->push_back(0x00);
}
