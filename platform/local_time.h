// Local time by a time zone's rules, without the C library, for the Linux
// platform layer (platform/posix.cpp), which finds the zone as the C
// library does: the file that TZ names (under TZDIR or
// /usr/share/zoneinfo), /etc/localtime when TZ is not set, and the rule
// that TZ spells out when it names no file.
//
// A zone is a compiled zone file (TZif, versions 1 to 4: its table of
// changes, its leap seconds, and the rule in its last line for the times
// after the table), or a rule in the form of the TZ variable alone
// ("CET-1CEST,M3.5.0,M10.5.0/3", "<+0530>-5:30", "JST-9"); with neither,
// or when neither can be read, local time is UTC. A rule with a summer
// time but no dates of change takes those of the United States since 2007
// (M3.2.0,M11.1.0).
//
// A local time that a change of offset skips (the hour the clocks go
// forward) or repeats (the hour they go back) is read with the offset in
// force before the change: 02:30 on the day the clocks go from 02:00 to
// 03:00 is 03:30 summer time, and the repeated 02:30 is its first, summer
// time one.
#pragma once

#include <stdint.h>

struct LocalZone {
    const unsigned char* file;  // a compiled zone file, or null; file[size] is 0
    uint32_t size;
    const char* rule;  // a rule as TZ spells one, where there is no file (or null)
};

// The seconds since the epoch of a local date and time in the zone; a day
// past the end of its month runs on into the next. `year` from 1900 to
// 9999, `month` 1 to 12, `day` 1 to 31, hours, minutes and seconds in range.
int64_t local_time_to_utc(const LocalZone* zone, int year, int month, int day, int hour, int minute, int second);
