// TEMPORARY: stands in for the shared locator of the archive in a program
// file until it is on the main line; the module switches to it then and
// this file goes.
#pragma once

#include <stdint.h>

enum LocateKind { LOCATE_ARCHIVE, LOCATE_DOS, LOCATE_WINDOWS, LOCATE_LINUX, LOCATE_UNKNOWN };

// Up to n bytes from position `at` into `dest`; the count read.
typedef uint32_t (*LocateRead)(void* context, uint64_t at, unsigned char* dest, uint32_t n);

struct LocateInfo {
    LocateKind kind;
    uint32_t archive_offset;
    char self_name[13];
};

// 0 when the archive was found (kind and offset set), else 1 (kind set as
// far as it is known).
int locate_archive(LocateRead read, void* context, uint64_t size, LocateInfo* info);
