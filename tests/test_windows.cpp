// The Windows image, its program files run under Wine: the shared
// end-to-end cases and program files made by mksfx from the samples, each
// against the Linux extractor's run of the same archive (console bytes, a
// log with standard output a pipe, equal but for CR LF); what Windows would
// read as another file or a device; a tree of files under short names; what
// is never replaced; dates by the time-zone rules of their
// day; a full disk; the console driven through a terminal, with the PC
// glyphs and a function key; and the image's own header.
#include <fcntl.h>
#include <iconv.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "builder/stub.h"
#include "platform/platform.h"
#include "tests/target_cases.h"
#include "tests/wine.h"

namespace {

const char kBanner[] = "Extracting files from PROG.EXE\r\n";

std::string done(const std::string& name) {
    return "Extracting " + name + " - finished.\r\n";
}

// Bytes of code page 437 in UTF-8, as a log shows them.
std::string utf8_of_cp437(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "(no IBM437 conversion)";
    std::vector<char> in(bytes.begin(), bytes.end()), out(4 * bytes.size() + 1);
    char* from = in.data();
    char* to = out.data();
    size_t from_left = in.size(), to_left = out.size();
    iconv(cd, &from, &from_left, &to, &to_left);
    iconv_close(cd);
    return std::string(out.data(), to);
}

Bytes stored(const std::string& name, const Bytes& data, uint16_t date = 0x5A21, uint16_t time = 0x6C2F) {
    return arc_stored_entry(name, data, date, time);
}

// A program file PROG.EXE from the Windows image, alone in a fresh directory.
struct WinProgram {
    TempDir dir;
    explicit WinProgram(const Bytes& archive) {
        write_file(dir.file("PROG.EXE"), make_program_from(sfx_win_path(), "PROG.EXE", archive));
    }
    RunResult run(const WineOptions& o = WineOptions()) { return wine_run(dir.path, "PROG.EXE", o); }
    FileSet files() { return files_in(dir.path, "PROG.EXE"); }
};

// Sets TZ for this process while it lives, so that the Linux layer's own
// conversion runs in the zone a Wine run is given.
struct LocalZone {
    std::string saved;
    bool had;
    explicit LocalZone(const std::string& tz) {
        const char* old = getenv("TZ");
        had = old != nullptr;
        if (had) saved = old;
        setenv("TZ", tz.c_str(), 1);
        tzset();
    }
    ~LocalZone() {
        if (had) setenv("TZ", saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

// The shared cases and the hostile rows, their program files made of
// `image`.
void expect_shared_cases(const std::string& image) {
    for (const TargetCase& c : target_cases()) {
        SCOPED_TRACE(c.name);
        CaseResult w = run_windows_case(c, image);
        CaseResult l = run_linux_case(c);
        EXPECT_EQ(w.status, c.status);
        EXPECT_EQ(w.status, l.status);
        EXPECT_EQ(text_of(w.console), text_of(with_crlf(l.console)));
        EXPECT_TRUE(w.files == l.files);
        if (!c.after.empty()) EXPECT_TRUE(w.files == c.after);
    }
}

void expect_hostile_rows(const std::string& image) {
    for (const HostileCase& c : hostile_cases()) {
        if (!(c.targets & ON_WINDOWS) || !hostile_row_fits(c, image)) continue;
        SCOPED_TRACE(c.name);
        hostile_expect(c, ON_WINDOWS, run_windows_hostile(c, image), true);
    }
}

TEST(Windows, SharedCasesMatchLinux) {
    WINE_SKIP_UNLESS_READY();
    expect_shared_cases(sfx_win_path());
}

TEST(Windows, HostileRowsAsEachSays) {
    WINE_SKIP_UNLESS_READY();
    expect_hostile_rows(sfx_win_path());
}

// A program file for several systems is, to Windows, the Windows program
// file.
TEST(Windows, CombinedFileRunsAsTheWindowsOne) {
    WINE_SKIP_UNLESS_READY();
    expect_shared_cases(kAllTargets);
    expect_hostile_rows(kAllTargets);
    expect_shared_cases("--target=dos,windows");
}

// As a user makes them: mksfx over the sample files, once for Windows and
// once for Linux, in the same time zone; the files come back byte for byte
// and with the same times as the Linux extractor gives.
TEST(Windows, SampleProgramFilesMatchLinux) {
    WINE_SKIP_UNLESS_READY();
    const std::string tz = "Europe/Berlin";
    LocalZone zone(tz);
    for (const char* folder : {"keldorin", "paxumo"}) {
        SCOPED_TRACE(folder);
        std::string samples = std::string(SFX_SOURCE_DIR) + "/samples/" + folder;
        FileSet expected = files_in(samples, "");
        std::vector<std::string> inputs;
        for (const auto& f : expected) inputs.push_back(samples + "/" + f.first);
        TempDir win, linux_dir;
        for (const char* target : {"windows", "linux"}) {
            std::vector<std::string> args = {"--target", target, "-t", "10", "SAMPLES.EXE"};
            args.insert(args.end(), inputs.begin(), inputs.end());
            ASSERT_EQ(run_mksfx(args, std::string(target) == "linux" ? linux_dir.path : win.path), 0);
        }
        WineOptions o;
        o.tz = tz;
        RunResult w = wine_run(win.path, "SAMPLES.EXE", o);
        RunResult l = run_command({linux_dir.file("SAMPLES.EXE")}, linux_dir.path);
        EXPECT_EQ(w.status, 0);
        EXPECT_EQ(text_of(w.output), text_of(with_crlf(l.output)));
        EXPECT_TRUE(files_in(win.path, "SAMPLES.EXE") == expected);
        for (const auto& f : expected) {
            EXPECT_EQ(file_mtime(win.file(f.first)), file_mtime(linux_dir.file(f.first))) << f.first;
            EXPECT_GT(file_mtime(win.file(f.first)), 0) << f.first;
        }
    }
}

// A tree of files of every kind of name, made into a Windows program file
// with short names under a name of its own, comes back under the names
// mksfx gave it; the same tree for Linux, run natively, gives the same
// console bytes but for the names Linux takes as they are.
TEST(Windows, TheTreeComesBackUnderItsShortNames) {
    WINE_SKIP_UNLESS_READY();
    TempDir src, win;
    write_name_tree(src.file("tree"));
    RunResult r = mksfx_run({"-q", "--short-names", "--target", "windows", win.file("Tree Setup.exe"),
                             src.file("tree")}, src.path);
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult w = wine_run(win.path, "Tree Setup.exe");
    EXPECT_EQ(w.status, 0) << text_of(w.output);
    EXPECT_EQ(text_of(w.output).rfind("Extracting files from Tree Setup.e\r\n", 0), 0u) << text_of(w.output);
    EXPECT_TRUE(files_in(win.path, "Tree Setup.exe") == name_tree_extracted(TREE_WINDOWS)) << text_of(w.output);
}

TEST(Windows, NamesWindowsTakesForAnotherFileAreNotCreated) {
    WINE_SKIP_UNLESS_READY();
    const Bytes data = bytes_of("data");
    const char* const refused[] = {
        "CON", "con.txt", "Nul.Arc", "PRN", "aux.c", "CON  .TXT", "COM1", "com9.x", "LPT1", "lpt9",
        "COM0", "COM\xFD", "CONIN$", "conout$.a",            // devices
        "A:B", "C:X.TXT", "A.TXT:S",                          // drives and streams
        "A.", "A ", "B.TXT.", "C.. ",                         // stripped at the end
        "A*B", "A?B", "A<B", "A>B", "A|B", "A\"B",            // never allowed
    };
    // Name bytes of 128 and more are the characters of code page 437, in
    // the log as in the file system.
    const char* const allowed[][2] = {
        {"CONS.TXT", "CONS.TXT"}, {"COM10", "COM10"}, {"LPT", "LPT"}, {"NULL", "NULL"},
        {"XCON", "XCON"}, {"A B", "A B"}, {".A", ".A"}, {"A.B.C", "A.B.C"},
        {"\x80" "BC.TXT", "\xC3\x87" "BC.TXT"}, {"\xDB\xDD\xE1", "\xE2\x96\x88\xE2\x96\x8C\xC3\x9F"},
    };
    Bytes archive;
    std::string console = kBanner;
    for (const char* n : refused) {
        archive = archive + stored(n, data);
        console += "Unable to open " + utf8_of_cp437(n) + "\r\n";
    }
    FileSet made;
    for (const auto& n : allowed) {
        archive = archive + stored(n[0], data);
        EXPECT_EQ(utf8_of_cp437(n[0]), n[1]);
        console += done(n[1]);
        made[n[1]] = data;
    }
    WinProgram p(archive + arc_end());
    WineOptions o;
    o.input = bytes_of("yyyyyyyyyyyyyyyyyyyyyyyyyyyy");
    RunResult r = p.run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text_of(r.output), console);
    EXPECT_TRUE(is_log_text(text_of(r.output)));
    EXPECT_TRUE(p.files() == made);
}

// The question is asked; the answer never replaces a read-only file (Wine
// lets root write one) or a directory, and no key keeps the file.
TEST(Windows, WhatIsNeverReplaced) {
    WINE_SKIP_UNLESS_READY();
    const Bytes hello = bytes_of("hello, world\n"), precious = bytes_of("precious");
    const std::string question = "A.TXT exists.  Overwrite it? ";
    struct Case { const char* what; bool read_only, directory, close_stdin; std::string input, echo; } cases[] = {
        {"read-only file, Y", true, false, false, "Y", "Y"},
        {"directory, y", false, true, false, "y", "y"},
        // No key: byte 0, a control byte, which a log leaves out as it
        // does Enter; a key of code page 437 is its glyph.
        {"empty input", false, false, false, "", ""},
        {"no standard input", false, false, true, "", ""},
        {"Enter", false, false, false, "\r", ""},
        {"a PC character", false, false, false, "\x82", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WinProgram p(stored("A.TXT", hello) + stored("B.TXT", hello) + arc_end());
        if (c.directory) {
            ASSERT_EQ(mkdir(p.dir.file("A.TXT").c_str(), 0755), 0);
        } else {
            write_file(p.dir.file("A.TXT"), precious);
            if (c.read_only) chmod(p.dir.file("A.TXT").c_str(), 0444);
        }
        WineOptions o;
        o.input = bytes_of(c.input);
        o.close_stdin = c.close_stdin;
        RunResult r = p.run(o);
        std::string refusal = c.echo == "Y" || c.echo == "y" ? "Unable to open A.TXT\r\n" : "";
        EXPECT_EQ(r.status, refusal.empty() ? 0 : 1);
        EXPECT_EQ(text_of(r.output), kBanner + question + c.echo + "\r\n" + refusal + done("B.TXT"));
        EXPECT_TRUE(is_log_text(text_of(r.output)));
        if (!c.directory) EXPECT_EQ(read_file(p.dir.file("A.TXT")), precious);
        EXPECT_EQ(read_file(p.dir.file("B.TXT")), hello);
    }
}

uint16_t dos_date(int y, int m, int d) { return static_cast<uint16_t>((y - 1980) << 9 | m << 5 | d); }
uint16_t dos_time(int h, int m, int s) { return static_cast<uint16_t>(h << 11 | m << 5 | s / 2); }

// A summer date is summer time whatever the date of the run, by the rules
// of its year; out-of-range fields come into range as on Linux (day 31 of
// February runs into March). Dates before the system's own time-zone data
// begin (in Europe, before 1996) are left out: Windows has no older rules.
TEST(Windows, DatesAreLocalTimeByTheRulesOfTheirDay) {
    WINE_SKIP_UNLESS_READY();
    struct Stamp { const char* name; uint16_t date, time; } stamps[] = {
        {"SUMMER", dos_date(2024, 7, 15), dos_time(12, 0, 0)},
        {"WINTER", dos_date(2024, 1, 15), dos_time(12, 0, 0)},
        {"OLD.SUM", dos_date(1999, 8, 1), dos_time(23, 59, 58)},
        // New York's rules of 2006: standard time on both days, summer time
        // on the first under today's.
        {"NY.MAR", dos_date(2006, 3, 20), dos_time(12, 0, 0)},
        {"NY.OCT", dos_date(2006, 10, 30), dos_time(12, 0, 0)},
        {"FEB31", dos_date(2023, 2, 31), dos_time(10, 30, 2)},
        {"ZEROS", dos_date(2024, 0, 0), dos_time(0, 0, 0)},
        {"TOO.BIG", dos_date(2010, 15, 31), static_cast<uint16_t>(0xFFFF)},
        {"LAST", 0xFFFF, dos_time(23, 0, 0)},
    };
    Bytes archive;
    for (const Stamp& s : stamps) archive = archive + stored(s.name, bytes_of("x"), s.date, s.time);
    for (const char* tz : {"Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
        SCOPED_TRACE(tz);
        WinProgram p(archive + arc_end());
        WineOptions o;
        o.tz = tz;
        ASSERT_EQ(p.run(o).status, 0);
        LocalZone zone(tz);
        for (const Stamp& s : stamps)
            EXPECT_EQ(file_mtime(p.dir.file(s.name)), platform_dos_to_unix(s.time, s.date)) << s.name;
    }
}

TEST(Windows, DiskFullStopsWithTheMessage) {
    WINE_SKIP_UNLESS_READY();
    WinProgram p(stored("BIG", Bytes(200000, 'x')) + arc_end());
    WineOptions o;
    o.file_size_limit = 100000;
    RunResult r = p.run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text_of(r.output), std::string(kBanner) + "Extracting BIG - Disk full or disk error\r\n");
}

// Wine in a pseudo-terminal gives the program a console, which it draws
// with escape sequences of its own; those are taken out before looking.
struct WineTerminal {
    int master = -1;
    pid_t child = -1;
    std::string seen;

    void start(const std::string& cwd, const std::string& program) {
        wine_prefix();
        int slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        child = fork();
        if (child == 0) {
            close(master);
            login_tty(slave);
            wine_environment("UTC");
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execlp("wine", "wine", program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(slave);
    }
    bool wait_for(const std::string& wanted, int quiet_ms = 10000) {
        while (screen().find(wanted) == std::string::npos)
            if (!pty_read(master, &seen, quiet_ms)) return false;
        return true;
    }
    void type(const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    int finish() { return pty_finish(master, child, &seen); }
    // What was shown, without the escape sequences.
    std::string screen() const {
        std::string s;
        for (size_t i = 0; i < seen.size(); i++) {
            if (seen[i] != '\x1b') {
                s += seen[i];
                continue;
            }
            if (i + 1 < seen.size() && seen[i + 1] == '[') {
                i += 2;
                while (i < seen.size() && !(seen[i] >= 0x40 && seen[i] <= 0x7E)) i++;
            } else {
                i++;
            }
        }
        return s;
    }
    ~WineTerminal() {
        if (master >= 0) close(master);
    }
};

TEST(Windows, ConsoleShowsPcGlyphsAndTakesOneKey) {
    WINE_SKIP_UNLESS_READY();
    std::string numbers;
    for (int i = 0; i < 20000; i++) numbers += std::to_string(i * 7919 % 100003) + " ";
    TempDir src;
    write_file(src.file("big.txt"), bytes_of(numbers));
    ASSERT_EQ(run_mksfx({"--stub", sfx_win_path(), "-t", "10", "PROG.EXE", "big.txt"}, src.path), 0);
    Bytes archive_only = read_file(src.file("PROG.EXE"));
    archive_only.erase(archive_only.begin(), archive_only.begin() + read_file(sfx_win_path()).size());
    archive_only.resize(archive_only.size() - 2);  // the end marker
    const Bytes kept = bytes_of("precious"), hello = bytes_of("hello\n");
    struct Case { const char* what; std::string keys; bool replaced; } cases[] = {
        {"function key", "\x1bOP", false},
        {"y", "y", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WinProgram p(archive_only + stored("\x80" "A.TXT", hello) + arc_end());
        const std::string shown = "\xC3\x87" "A.TXT";
        write_file(p.dir.file(shown), kept);
        WineTerminal t;
        t.start(p.dir.path, "PROG.EXE");
        ASSERT_TRUE(t.wait_for(shown + " exists.  Overwrite it?")) << t.seen;
        t.type(c.keys);
        EXPECT_EQ(t.finish(), 0);
        std::string s = t.screen();
        const std::string half = "\xE2\x96\x8C", full = "\xE2\x96\x88";
        EXPECT_NE(s.find("Extracting BIG.TXT - " + half), std::string::npos) << s;
        EXPECT_EQ(std::count(s.begin(), s.end(), '\xE2'), 10) << s;  // five cells, each half then full
        EXPECT_NE(s.find(full + "finished."), std::string::npos) << s;
        EXPECT_EQ(read_file(p.dir.file("BIG.TXT")), bytes_of(numbers));
        EXPECT_EQ(read_file(p.dir.file(shown)), c.replaced ? hello : kept);
        if (c.replaced) EXPECT_NE(s.find("y\r\r\nExtracting " + shown), std::string::npos) << s;
    }
}

uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint64_t le64(const Bytes& b, size_t at) { return le32(b, at) | static_cast<uint64_t>(le32(b, at + 4)) << 32; }

// A 64-bit console program of at most 28.5 KB with the decoders'
// accelerators, whose file ends with its last section, so that
// the archive of a program file starts right behind it; it imports from
// kernel32 alone; its stack is committed whole, since the code is built
// without stack probes; it may be loaded anywhere and runs with
// non-executable data.
TEST(Windows, ImageHeader) {
    if (sfx_win_path().empty()) GTEST_SKIP() << "the build made no Windows image";
    Bytes image = read_file(sfx_win_path());
    EXPECT_LE(image.size(), 29184u);
    ASSERT_GE(image.size(), 512u);
    ASSERT_EQ(text_of(Bytes(image.begin(), image.begin() + 2)), "MZ");
    size_t pe = le32(image, 0x3C);
    ASSERT_LT(pe + 24 + 240, image.size());
    ASSERT_EQ(le32(image, pe), 0x00004550u);  // "PE\0\0"
    EXPECT_EQ(le16(image, pe + 4), 0x8664);   // x86-64
    size_t opt = pe + 24;
    ASSERT_EQ(le16(image, opt), 0x20B);       // PE32+
    EXPECT_EQ(le16(image, opt + 68), 3);      // the console subsystem
    uint16_t dll = le16(image, opt + 70);
    EXPECT_EQ(dll & 0x0140, 0x0140);          // relocatable, data not executable
    EXPECT_GT(le32(image, opt + 112 + 5 * 8 + 4), 0u);  // relocations for it
    uint64_t reserve = le64(image, opt + 72), commit = le64(image, opt + 80);
    EXPECT_EQ(commit, reserve);
    EXPECT_GE(reserve, 128u * 1024);

    size_t sections = opt + le16(image, pe + 20), count = le16(image, pe + 6);
    ASSERT_LE(sections + 40 * count, image.size());
    uint32_t end = 0;
    auto offset_of = [&](uint32_t rva) -> size_t {
        for (size_t i = 0; i < count; i++) {
            size_t s = sections + 40 * i;
            uint32_t va = le32(image, s + 12), raw = le32(image, s + 16);
            if (rva >= va && rva < va + raw) return le32(image, s + 20) + (rva - va);
        }
        return image.size();
    };
    for (size_t i = 0; i < count; i++) {
        size_t s = sections + 40 * i;
        end = std::max(end, le32(image, s + 20) + le32(image, s + 16));
    }
    EXPECT_EQ(end, image.size());

    std::vector<std::string> dlls;
    for (size_t d = offset_of(le32(image, opt + 112 + 8)); d + 20 <= image.size() && le32(image, d + 12); d += 20) {
        size_t name = offset_of(le32(image, d + 12));
        ASSERT_LT(name, image.size());
        dlls.push_back(reinterpret_cast<const char*>(&image[name]));
    }
    ASSERT_EQ(dlls.size(), 1u);
    EXPECT_EQ(strcasecmp(dlls[0].c_str(), "kernel32.dll"), 0) << dlls[0];

    size_t block = 0;
    ASSERT_EQ(stub_find_block(image, &block), 1);
    Bytes program = make_program_from(sfx_win_path(), "PROG.EXE", arc_end());
    EXPECT_EQ(le32(program, block), image.size());
    EXPECT_EQ(memcmp(&program[block + 4], "PROG.EXE", 9), 0);
}

// The program file of test_locate.cpp's HiddenArchiveOfEveryTarget, which
// the inspectors refuse (or, headers agreeing, list as EVIL.BAT): Windows
// extracts the archive its block points at.
TEST(Windows, HiddenArchiveRun) {
    WINE_SKIP_UNLESS_READY();
    const Bytes shown = arc_stored_entry("README.TXT", bytes_of("read me\n")) + arc_end();
    const Bytes hidden = arc_stored_entry("EVIL.BAT", bytes_of("format c:\n")) + arc_end();
    for (bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "headers agree" : "headers disagree");
        TempDir dir;
        write_file(dir.file("PROG.EXE"), make_hidden_program(sfx_win_path(), "PROG.EXE", shown, hidden, agree).bytes);
        RunResult r = wine_run(dir.path, "PROG.EXE");
        EXPECT_NE(text_of(r.output).find("Extracting EVIL.BAT"), std::string::npos) << text_of(r.output);
        EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"EVIL.BAT", "PROG.EXE"}));
    }
}

}  // namespace
