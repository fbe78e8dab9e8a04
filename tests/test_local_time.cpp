// Local time as the Linux layer reckons it without the C library
// (platform/local_time.h): the instants of DOS dates and times must be the
// C library's (mktime), which the builder's dates come from, in zones of
// every kind, found as the C library finds them (TZ, TZDIR,
// /etc/localtime, a rule in TZ); the hour that a change of offset skips or
// repeats is read by the rule local_time.h states; damaged zone files and
// rules never make it read outside them.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/local_time.h"
#include "platform/platform.h"
#include "tests/harness.h"

namespace {

// Sets an environment variable (or unsets it, for null) while it lives.
struct Environment {
    std::string name, saved;
    bool had;
    Environment(const std::string& n, const char* value) : name(n) {
        const char* old = getenv(n.c_str());
        had = old != nullptr;
        if (had) saved = old;
        if (value) setenv(n.c_str(), value, 1);
        else unsetenv(n.c_str());
        tzset();
    }
    ~Environment() {
        if (had) setenv(name.c_str(), saved.c_str(), 1);
        else unsetenv(name.c_str());
        tzset();
    }
};

uint16_t dos_date(int y, int m, int d) { return static_cast<uint16_t>((y - 1980) << 9 | m << 5 | d); }
uint16_t dos_time(int h, int m, int s) { return static_cast<uint16_t>(h << 11 | m << 5 | s / 2); }

// Noon of the 15th of every month from 1980 to 2107, and noon and midnight
// of every day of the months that hold the changes, in years of old rules,
// of today's, and past the zone files' tables (2038 on).
std::vector<std::pair<uint16_t, uint16_t>> probes() {
    std::vector<std::pair<uint16_t, uint16_t>> p;
    for (int y = 1980; y <= 2107; y++)
        for (int m = 1; m <= 12; m++) p.push_back({dos_date(y, m, 15), dos_time(12, 0, 0)});
    for (int y : {1981, 1990, 1996, 2006, 2007, 2024, 2040, 2099, 2100})
        for (int m : {3, 4, 9, 10, 11})
            for (int d = 1; d <= 31; d++)
                for (int h : {0, 12}) p.push_back({dos_date(y, m, d), dos_time(h, 0, 0)});
    return p;
}

void expect_as_the_c_library(const std::string& what) {
    static const std::vector<std::pair<uint16_t, uint16_t>> all = probes();
    int wrong = 0;
    for (const auto& dt : all) {
        int64_t ours = platform_dos_to_unix(dt.second, dt.first), theirs = dos_to_unix(dt.first, dt.second);
        if (ours != theirs && wrong++ < 5)
            ADD_FAILURE() << what << ": " << (1980 + (dt.first >> 9)) << "-" << ((dt.first >> 5) & 15) << "-"
                          << (dt.first & 31) << " " << (dt.second >> 11) << ":00 is " << ours << ", not " << theirs;
    }
}

TEST(LocalTime, ZoneFilesAsTheCLibraryReadsThem) {
    const char* const zones[] = {
        "Europe/Berlin", "America/New_York", "Australia/Sydney",  // summer time north and south
        "Asia/Kolkata", "America/St_Johns", "Australia/Lord_Howe",  // half hours, a half-hour change
        "Pacific/Chatham", "Asia/Tehran", "America/Sao_Paulo",     // 12:45, changes at midnight, ended
        "Africa/Casablanca", "Europe/Dublin", "UTC", "Etc/GMT+5",  // the table to 2087, negative DST
    };
    for (const char* zone : zones) {
        Environment tz("TZ", zone);
        expect_as_the_c_library(zone);
    }
    // Other spellings of a zone file, and another directory of them.
    for (std::string tz : {":Europe/Berlin", "/usr/share/zoneinfo/Europe/Berlin", ":/usr/share/zoneinfo/Asia/Kolkata"}) {
        Environment e("TZ", tz.c_str());
        expect_as_the_c_library(tz);
    }
    TempDir dir;
    ASSERT_EQ(symlink("/usr/share/zoneinfo/America/New_York", dir.file("Home").c_str()), 0);
    Environment tzdir("TZDIR", dir.path.c_str());
    Environment tz("TZ", "Home");
    expect_as_the_c_library("TZDIR");
    EXPECT_EQ(platform_dos_to_unix(dos_time(12, 0, 0), dos_date(2024, 7, 15)), 1721059200);
}

// A file of the slim kind ends its table at the last change of rules and
// leaves every later year to the rule in its last line.
TEST(LocalTime, SlimZoneFileLeavesTheYearsToItsRule) {
    TempDir dir;
    write_file(dir.file("zone.src"),
               bytes_of("Rule EU 1977 1980 - Apr Sun>=1 1:00u 1:00 S\n"
                        "Rule EU 1977 only - Sep lastSun 1:00u 0 -\n"
                        "Rule EU 1978 only - Oct 1 1:00u 0 -\n"
                        "Rule EU 1979 1995 - Sep lastSun 1:00u 0 -\n"
                        "Rule EU 1981 max - Mar lastSun 1:00u 1:00 S\n"
                        "Rule EU 1996 max - Oct lastSun 1:00u 0 -\n"
                        "Zone Test/Slim 1:00 EU CE%sT\n"));
    RunResult made = run_command({"/usr/sbin/zic", "-b", "slim", "-d", dir.path, dir.file("zone.src")}, dir.path);
    if (made.status != 0) GTEST_SKIP() << "zic cannot make a zone file here: " << made.err;
    Bytes file = read_file(dir.file("Test/Slim"));
    ASSERT_LT(file.size(), 1000u);
    Environment tz("TZ", dir.file("Test/Slim").c_str());
    expect_as_the_c_library("slim file");
}

TEST(LocalTime, RulesInTz) {
    const char* const rules[] = {
        "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
        "IST-1GMT0,M10.5.0,M3.5.0/1",          // summer time below the standard offset
        "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",     // a change before midnight
        "EET-2EEST,M3.4.4/50,M10.4.4/50",      // and past it
        "XST3XDT,J60/1,J300/3", "YST-4YDT,59/1,299/3",  // days without and with February 29
        "JST-9", "<+0530>-5:30", "UTC0", "PST8PDT",   // standard time alone; a file of that name
        "",                                    // UTC
        "Nowhere/Zone",                        // neither a file nor a rule: UTC
    };
    for (const char* rule : rules) {
        Environment tz("TZ", rule);
        expect_as_the_c_library(std::string("TZ=") + rule);
    }
}

// With TZ unset, /etc/localtime; where there is none (as in an empty root),
// UTC.
TEST(LocalTime, WithoutTzTheSystemsZone) {
    Environment tz("TZ", nullptr);
    expect_as_the_c_library("/etc/localtime");
    LocalZone none = {nullptr, 0, nullptr};
    EXPECT_EQ(local_time_to_utc(&none, 2024, 7, 15, 12, 0, 0), 1721044800);
}

// The hour the clocks skip counts in the offset before the change; of the
// hour they repeat, the first is taken.
TEST(LocalTime, SkippedAndRepeatedHours) {
    struct Case { const char* tz; int y, m, d, h, min; int64_t utc; } cases[] = {
        {"Europe/Berlin", 2024, 3, 31, 2, 30, 1711848600},     // 01:30 UTC, 03:30 summer time
        {"Europe/Berlin", 2024, 10, 27, 2, 30, 1729989000},    // 00:30 UTC, summer time
        {"America/New_York", 2024, 3, 10, 2, 30, 1710055800},  // 07:30 UTC
        {"America/New_York", 2024, 11, 3, 1, 30, 1730611800},  // 05:30 UTC, summer time
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2050, 3, 27, 2, 30, 2531957400},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2050, 10, 30, 2, 30, 2550702600},
    };
    for (const Case& c : cases) {
        Environment tz("TZ", c.tz);
        EXPECT_EQ(platform_dos_to_unix(dos_time(c.h, c.min, 0), dos_date(c.y, c.m, c.d)), c.utc)
            << c.tz << " " << c.y << "-" << c.m << "-" << c.d;
    }
}

// A zone file cut at every length gives an instant within a day of UTC's
// (where the cut leaves no table, UTC's own); with a byte of its headers
// changed, or a rule that makes no sense, it gives some instant: the table
// is read only where the file holds it (as the sanitizer build checks).
TEST(LocalTime, DamagedZoneFiles) {
    Bytes zone = read_file("/usr/share/zoneinfo/Europe/Berlin");
    ASSERT_GT(zone.size(), 100u);
    const int64_t utc = 1721044800;  // 2024-07-15 12:00 UTC
    auto near_utc = [&](const Bytes& file) {
        Bytes held = file;
        held.push_back(0);
        LocalZone z = {held.data(), static_cast<uint32_t>(file.size()), nullptr};
        int64_t t = local_time_to_utc(&z, 2024, 7, 15, 12, 0, 0);
        return t > utc - 86400 && t < utc + 86400;
    };
    for (size_t n = 0; n <= zone.size(); n++)
        EXPECT_TRUE(near_utc(Bytes(zone.begin(), zone.begin() + static_cast<long>(n)))) << "cut at " << n;
    size_t second = 0;  // the 64-bit header
    for (size_t i = 4; i + 4 <= zone.size(); i++)
        if (zone[i] == 'T' && zone[i + 1] == 'Z' && zone[i + 2] == 'i' && zone[i + 3] == 'f') second = i;
    ASSERT_GT(second, 0u);
    for (size_t at : {size_t(0), second})
        for (size_t i = at; i < at + 44; i++)
            for (int v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
                Bytes changed = zone;
                changed[i] = static_cast<unsigned char>(v);
                near_utc(changed);
            }
    for (const char* rule : {"<", "<+01", "CET-1CEST,M", "CET-1CEST,M13.9.9,M0.0.0", "CET-1CEST,J,", "A1B",
                             "X99999999:99999999:9999999Y-99999999,M99999.99999.99999/-99999999,J99999999"}) {
        LocalZone z = {nullptr, 0, rule};
        local_time_to_utc(&z, 2024, 7, 15, 12, 0, 0);
    }
}

}  // namespace
