// Writing ARC archives: entry headers, the end marker, the CRC-16 of a
// file's bytes, DOS names and times.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

struct ArcEntry {
    std::string name;  // a valid 8.3 name, at most 12 characters
    int packing_type;
    uint16_t date;
    uint16_t time;
    uint16_t crc;
    uint32_t unpacked_size;
    std::vector<unsigned char> data;  // the entry data as stored
};

uint16_t arc_crc16(const unsigned char* p, size_t n);
// A name of one to eight characters, optionally a dot and one to three more,
// all from the characters a DOS name may hold.
bool arc_valid_name(const std::string& name);
void arc_dos_time(time_t t, uint16_t* dos_date, uint16_t* dos_time);
// Appends the entry's header and data.
void arc_write_entry(std::vector<unsigned char>* out, const ArcEntry& e);
void arc_write_end(std::vector<unsigned char>* out);
