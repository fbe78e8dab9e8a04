// Whole runs of real program files, each in a fresh directory: the exact
// console bytes (a log: standard output is a pipe, so no progress is
// drawn), the exit status and the files written.
#include <fcntl.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "encode/pack.h"
#include "tests/harness.h"

namespace {

// The name in the banner must be the one given to make_program, which Program sets to PROG.EXE by
// default.
const char kBanner[] = "Extracting files from PROG.EXE\n";

std::string extracted(const std::string& name) {
    return "Extracting " + name + " - finished.\n";
}

// A program file PROG.EXE with this archive, placed in a fresh directory.
struct Program {
    TempDir dir;
    // The name goes both into the image and onto the file, and the file needs its execute bits
    // before it can be started. run() and files() count on PROG.EXE, so a Program made with
    // another name cannot be started through run().
    explicit Program(const Bytes& archive, const std::string& name = "PROG.EXE") {
        write_file(dir.file(name), make_program(name, archive));
        chmod(dir.file(name).c_str(), 0755);
    }
    RunResult run(const Bytes& input = Bytes(), bool close_stdin = false, long limit = -1) {
        return run_command({dir.file("PROG.EXE")}, dir.path, input, close_stdin, limit);
    }
    // Returns what a run left beside the program file, in the order ls gives. The -A option brings
    // in hidden names too, so an empty result means that nothing at all was created.
    std::vector<std::string> files() {
        std::vector<std::string> names;
        RunResult r = run_command({"/bin/ls", "-A"}, dir.path);
        std::string all = text_of(r.output);
        size_t at = 0, nl;
        // Each name ends at a newline: blank lines are skipped, and text after the last newline
        // would be dropped.
        while ((nl = all.find('\n', at)) != std::string::npos) {
            if (nl > at && all.substr(at, nl - at) != "PROG.EXE") names.push_back(all.substr(at, nl - at));
            at = nl + 1;
        }
        return names;
    }
};

const Bytes kHello = bytes_of("hello, world\n");
// The numbers 0 to 29999, one to a line, make 20 + 270 + 3600 + 45000 + 120000 = 168890 bytes,
// more than two of the extractor's 65000-byte output buffers, so this entry also tests writing in
// several pieces.
const Bytes kNumbers = [] {
    std::string s;
    for (int i = 0; i < 30000; i++) s += std::to_string(i) + "\n";
    return bytes_of(s);
}();

TEST(Extraction, CompleteRunWritesEveryEntryStampedAndEndsWithZero) {
    // A type-1 header has no original-length field and is 25 bytes long instead of 29. An
    // extractor that read 29 would swallow "abc" and the first byte of the next header, so the
    // entry after this one matters too.
    Bytes type1 = arc_header(1, "SHORT.HDR", 3, 0x5A21, 0x6C2F, crc16_of(bytes_of("abc")), 0) +
                  bytes_of("abc");
    Program p(arc_stored_entry("HELLO.TXT", kHello, 0x5A21, 0x6C2F) +
              arc_stored_entry("NUMBERS.TXT", kNumbers, 0x4B3C, 0x0000) + type1 +
              arc_stored_entry("EMPTY", Bytes()) + arc_end());
    RunResult r = p.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text_of(r.output), std::string(kBanner) + extracted("HELLO.TXT") +
                                  extracted("NUMBERS.TXT") + extracted("SHORT.HDR") +
                                  extracted("EMPTY"));
    EXPECT_EQ(read_file(p.dir.file("HELLO.TXT")), kHello);
    EXPECT_EQ(read_file(p.dir.file("NUMBERS.TXT")), kNumbers);
    EXPECT_EQ(read_file(p.dir.file("SHORT.HDR")), bytes_of("abc"));
    EXPECT_EQ(read_file(p.dir.file("EMPTY")), Bytes());
    // The expected time goes through dos_to_unix with the same pair of values that was put in the
    // header.
    EXPECT_EQ(file_mtime(p.dir.file("HELLO.TXT")), dos_to_unix(0x5A21, 0x6C2F));
    EXPECT_EQ(file_mtime(p.dir.file("NUMBERS.TXT")), dos_to_unix(0x4B3C, 0x0000));
}

TEST(Extraction, BuilderFromFilesKeepsContentNamesAndTimes) {
    TempDir src;
    write_file(src.file("hello.txt"), kHello);
    write_file(src.file("Numbers.Txt"), kNumbers);
    struct timespec t[2] = {{1700000000, 0}, {1700000001, 0}};  // an odd second
    utimensat(AT_FDCWD, src.file("hello.txt").c_str(), t, 0);
    ASSERT_EQ(run_mksfx({"--target", "linux", "-t", "2", "PROG.EXE", "hello.txt", "Numbers.Txt"}, src.path), 0);
    TempDir run;
    write_file(run.file("PROG.EXE"), read_file(src.file("PROG.EXE")));
    chmod(run.file("PROG.EXE").c_str(), 0755);
    RunResult r = run_command({run.file("PROG.EXE")}, run.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text_of(r.output), std::string(kBanner) + extracted("HELLO.TXT") + extracted("NUMBERS.TXT"));
    EXPECT_EQ(read_file(run.file("HELLO.TXT")), kHello);
    EXPECT_EQ(read_file(run.file("NUMBERS.TXT")), kNumbers);
    EXPECT_EQ(file_mtime(run.file("HELLO.TXT")), 1700000000);
}

// The image as linked, its section headers kept (as a build without
// stripping has them), makes a program file as the stub does.
TEST(Extraction, ImageWithSectionHeadersMakesAProgramFile) {
    TempDir src;
    write_file(src.file("numbers.txt"), kNumbers);
    ASSERT_EQ(run_mksfx({"--stub", SFX_SECTIONS_BINARY, "PROG.EXE", "numbers.txt"}, src.path), 0);
    RunResult r = run_command({src.file("PROG.EXE")}, src.path, bytes_of("y"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(text_of(r.output).find(extracted("NUMBERS.TXT")), std::string::npos);
    EXPECT_EQ(read_file(src.file("NUMBERS.TXT")), kNumbers);
}

// Read to its end, an archive gives status 0; one that goes on past the
// file, or past the positions an archive can name, gives 1. An entry whose
// data would run past those positions is not extracted at all.
TEST(Extraction, ArchiveEndings) {
    const Bytes whole_type10 = pack_data(10, kHello, 12);
    struct Case { const char* what; Bytes archive; std::string output; int status; } cases[] = {
        {"only the end marker", arc_end(), kBanner, 0},
        {"no end marker", arc_stored_entry("A", kHello), std::string(kBanner) + extracted("A"), 0},
        {"bytes behind the end marker", arc_stored_entry("A", kHello) + arc_end() + bytes_of("\x1A\x02garbage"),
         std::string(kBanner) + extracted("A"), 0},
        {"empty archive", Bytes(), kBanner, 0},
        {"data past the end of the file", arc_header(2, "CUT", 1000, 0, 0, 0, 1000) + bytes_of("xyz"),
         std::string(kBanner) + "Extracting CUT - CRC mismatch, file damaged.\n", 1},
        // Whole by its CRC, but the archive claims more than the file holds.
        {"packed data that the file cuts short",
         arc_header(10, "TEN", static_cast<uint32_t>(whole_type10.size() + 100), 0, 0, crc16_of(kHello),
                    static_cast<uint32_t>(kHello.size())) + whole_type10,
         std::string(kBanner) + extracted("TEN"), 1},
        {"data beyond any file", arc_header(2, "HUGE", 0xFFFFFFF0u, 0, 0, 0, 0) + bytes_of("xyz"), kBanner, 1},
    };
    for (const Case& c : cases) {
        Program p(c.archive);
        RunResult r = p.run();
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(text_of(r.output), c.output) << c.what;
    }
    Program huge(arc_header(2, "HUGE", 0xFFFFFFF0u, 0, 0, 0, 0) + bytes_of("xyz"));
    huge.run();
    EXPECT_FALSE(file_exists_at(huge.dir.file("HUGE")));
    Program cut(arc_header(2, "CUT", 1000, 0, 0, 0, 1000) + bytes_of("xyz"));
    cut.run();
    EXPECT_EQ(read_file(cut.dir.file("CUT")), bytes_of("xyz"));
}

TEST(Extraction, DamagedHeadersStopBeforeAnyFile) {
    Bytes good = arc_stored_entry("A", kHello);
    // A wrong or lone first byte gives the message with "!", a header that breaks off after its
    // type gives the one with a full stop. The cuts leave 20 and 27 of 29 bytes, and the last row
    // 4 of the 25 in a type-1 header.
    struct Case { Bytes archive; const char* message; } cases[] = {
        {bytes_of("MZ") + good, "ARCfile corrupt!"},
        {{0x1A}, "ARCfile corrupt!"},
        {Bytes(good.begin(), good.begin() + 20), "ARCfile corrupt."},
        {Bytes(good.begin(), good.begin() + 27), "ARCfile corrupt."},
        {Bytes({0x1A, 0x01, 'A', 0}), "ARCfile corrupt."},
    };
    for (const Case& c : cases) {
        Program p(c.archive);
        RunResult r = p.run();
        EXPECT_EQ(r.status, 1);
        // The empty line belongs to the message, which starts with a newline of its own.
        EXPECT_EQ(text_of(r.output), std::string(kBanner) + "\n" + c.message + "\n");
        EXPECT_TRUE(p.files().empty());
    }
    // A damaged second header keeps what the first entry wrote.
    Program p(good + bytes_of("XX") + good);
    RunResult r = p.run();
    EXPECT_EQ(text_of(r.output), std::string(kBanner) + extracted("A") + "\nARCfile corrupt!\n");
    EXPECT_EQ(read_file(p.dir.file("A")), kHello);
}

TEST(Extraction, RefusedPackingTypesAskNothingAndTouchNothing) {
    struct Case { int type; std::string output; } cases[] = {
        {3, "Illegal packtype in KEEP.ME for self-extract.\n"},
        {7, "Illegal packtype in KEEP.ME for self-extract.\n"},
        {11, "Unable to extract KEEP.MEunfamiliar packing type.\n"},
        {255, "Unable to extract KEEP.MEunfamiliar packing type.\n"},
    };
    for (const Case& c : cases) {
        Bytes entry = arc_header(c.type, "KEEP.ME", 4, 0, 0, 0, 4) + bytes_of("data");
        Program p(entry + arc_stored_entry("NEXT", kHello) + arc_end());
        write_file(p.dir.file("KEEP.ME"), bytes_of("original"));
        // A "y" is waiting on the input, so if the extractor did ask, KEEP.ME would be overwritten
        // and the check on its content would fail. NEXT shows that the four data bytes of the
        // refused entry were skipped correctly.
        RunResult r = p.run(bytes_of("y"));
        EXPECT_EQ(text_of(r.output), kBanner + c.output + extracted("NEXT")) << c.type;
        EXPECT_EQ(read_file(p.dir.file("KEEP.ME")), bytes_of("original"));
    }
}

TEST(Extraction, CrcMismatchKeepsAndStampsTheFile) {
    Bytes entry = arc_header(2, "BAD.CRC", 5, 0x5A21, 0x6C2F, 0x1234, 5) + bytes_of("12345");
    Program p(entry + arc_stored_entry("NEXT", kHello) + arc_end());
    RunResult r = p.run();
    EXPECT_EQ(text_of(r.output), std::string(kBanner) +
                                  "Extracting BAD.CRC - CRC mismatch, file damaged.\n" +
                                  extracted("NEXT"));
    EXPECT_EQ(read_file(p.dir.file("BAD.CRC")), bytes_of("12345"));
    EXPECT_EQ(file_mtime(p.dir.file("BAD.CRC")), dos_to_unix(0x5A21, 0x6C2F));
}

// At the end, the archive is empty; past it, the program file has lost
// its archive.
TEST(Extraction, ArchiveOffsetAtOrPastTheEnd) {
    // Braces are needed here: with Bytes() in parentheses the line would declare a function. As
    // the archive is empty, the offset kept in the image equals the length of the file.
    Program at_end(Bytes{});
    RunResult r = at_end.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text_of(r.output), kBanner);
    // Move the configured offset beyond the file.
    Bytes image = read_file(at_end.dir.file("PROG.EXE"));
    uint32_t length = static_cast<uint32_t>(image.size());
    int patched = 0;
    // The offset is found by its value together with the name right behind it. A look reads 13
    // bytes from i, four for the offset and nine for the name with its closing zero, which the
    // bound of 17 keeps inside the image.
    for (size_t i = 0; i + 17 <= image.size(); i++) {
        // Little-endian: 10 27 00 00 in hex gives 0x2710, or 10000. The top byte is cast before
        // the shift because a value of 0x80 or more would not fit in an int.
        uint32_t v = image[i] | image[i + 1] << 8 | image[i + 2] << 16 | static_cast<uint32_t>(image[i + 3]) << 24;
        if (v == length && memcmp(&image[i + 4], "PROG.EXE", 9) == 0) {
            for (int k = 0; k < 4; k++) image[i + k] = static_cast<unsigned char>((length + 100) >> (8 * k));
            patched++;
        }
    }
    // No match would leave the offset as it was, and a second one would mean that unrelated bytes
    // were changed too.
    ASSERT_EQ(patched, 1);
    write_file(at_end.dir.file("PROG.EXE"), image);
    chmod(at_end.dir.file("PROG.EXE").c_str(), 0755);
    r = at_end.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text_of(r.output), kBanner);
}

TEST(Extraction, HostileNamesAreNeverCreated) {
    TempDir outside;
    std::string escape = "../" + outside.path.substr(outside.path.rfind('/') + 1);
    // Control bytes and 0x7F are shown as "?", so a name cannot send escape sequences to the
    // terminal. "A\x01" and "B" are separate literals because \x01B would be read as a single hex
    // escape. The last name has 13 characters, one more than an 8.3 name can have.
    struct Case { std::string name; std::string shown; } cases[] = {
        {"../EVIL", "../EVIL"}, {"/tmp/EVIL", "/tmp/EVIL"}, {"A\\B", "A\\B"},
        {"", ""}, {".", "."}, {"..", ".."}, {"A\x01" "B", "A?B"}, {"A\x7F", "A?"},
        {"\x1B[2J", "?[2J"}, {"ABCDEFGHIJKLM", "ABCDEFGHIJKLM"},
    };
    for (const Case& c : cases) {
        Bytes entry = arc_header(2, c.name, 4, 0, 0, crc16_of(bytes_of("evil")), 4) + bytes_of("evil");
        Program p(entry + arc_stored_entry("NEXT", kHello) + arc_end());
        RunResult r = p.run(bytes_of("yyyy"));
        EXPECT_EQ(text_of(r.output), kBanner + ("Unable to open " + c.shown + "\n") + extracted("NEXT"))
            << c.shown;
        // The refused entry leaves nothing behind, and the run goes on to the next one.
        EXPECT_EQ(p.files(), std::vector<std::string>{"NEXT"}) << c.shown;
    }
    // Holds only if no such file was there before the test.
    EXPECT_FALSE(file_exists_at("/tmp/EVIL"));
}

// Two entries, of which only A.TXT exists beforehand: B.TXT shows that the answer for one entry
// does not end the run or carry over to the next.
struct Overwrite : ::testing::Test {
    Program p{arc_stored_entry("A.TXT", kHello) + arc_stored_entry("B.TXT", kNumbers) + arc_end()};
    const std::string question = "A.TXT exists.  Overwrite it? ";
    void SetUp() override { write_file(p.dir.file("A.TXT"), bytes_of("precious")); }
};

TEST_F(Overwrite, AnswersThroughAPipe) {
    // A key that is a control byte (Enter, or none at the end of the input:
    // byte 0) is echoed on a terminal, not in a log.
    struct Case { Bytes input; bool closed; std::string echo; bool replaced; } cases[] = {
        {bytes_of("y"), false, "y", true},
        {bytes_of("Y"), false, "Y", true},
        {bytes_of("n"), false, "n", false},
        {bytes_of("\r"), false, "", false},
        {{}, false, "", false},
        {{}, true, "", false},
    };
    for (const Case& c : cases) {
        write_file(p.dir.file("A.TXT"), bytes_of("precious"));
        unlink(p.dir.file("B.TXT").c_str());
        RunResult r = p.run(c.input, c.closed);
        std::string a = c.replaced ? extracted("A.TXT") : "";
        EXPECT_EQ(text_of(r.output), kBanner + question + c.echo + "\n" + a + extracted("B.TXT"));
        EXPECT_EQ(read_file(p.dir.file("A.TXT")), c.replaced ? kHello : bytes_of("precious"));
        // Replaced or kept, each as the answer said: nothing went wrong.
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(Overwrite, EveryKindOfExistingEntryIsAskedAbout) {
    // Each row puts its own kind of entry under this name, and symlink and mkdir fail if the name
    // is taken.
    unlink(p.dir.file("A.TXT").c_str());
    TempDir target;
    // Mode 0200 can be written but, except by root, not read, so looking for the file by opening
    // it for reading would miss it. The links and the directory must be refused even after a "y".
    struct Case { const char* what; std::function<void()> make; } cases[] = {
        {"unreadable file", [&] { write_file(p.dir.file("A.TXT"), bytes_of("x")); chmod(p.dir.file("A.TXT").c_str(), 0200); }},
        {"dangling link", [&] { symlink(target.file("made").c_str(), p.dir.file("A.TXT").c_str()); }},
        {"link to a file", [&] { write_file(target.file("file"), bytes_of("x")); symlink(target.file("file").c_str(), p.dir.file("A.TXT").c_str()); }},
        {"directory", [&] { mkdir(p.dir.file("A.TXT").c_str(), 0755); }},
    };
    for (const Case& c : cases) {
        c.make();
        RunResult r = p.run(bytes_of("y"));
        std::string out = text_of(r.output);
        // Only the start is compared in full: B.TXT stays from the first row, so later runs have a
        // question about it further on.
        EXPECT_EQ(out.substr(0, strlen(kBanner) + question.size()), kBanner + question) << c.what;
        if (std::string(c.what) == "unreadable file") {
            EXPECT_EQ(read_file(p.dir.file("A.TXT")), kHello);
        } else {
            EXPECT_NE(out.find("Unable to open A.TXT\n"), std::string::npos) << c.what;
        }
        // Writing through the dangling link would create this file outside the run's directory.
        EXPECT_FALSE(file_exists_at(target.file("made"))) << c.what;
        // The target exists from the third row on and must keep its content, since the link may
        // not be followed.
        if (file_exists_at(target.file("file"))) EXPECT_EQ(read_file(target.file("file")), bytes_of("x"));
        // Removes a file, link or directory alike; for a link, rm takes the link and leaves its
        // target.
        run_command({"/bin/rm", "-rf", p.dir.file("A.TXT")}, p.dir.path);
    }
}

TEST_F(Overwrite, ReadOnlyFileIsNotReplacedEvenForRoot) {
    // Root can open a file without write bits for writing, so a failing open is not enough to
    // protect it: the extractor has to heed the mode itself.
    chmod(p.dir.file("A.TXT").c_str(), 0444);
    RunResult r = p.run(bytes_of("Y"));
    EXPECT_EQ(text_of(r.output), kBanner + question + "Y\nUnable to open A.TXT\n" + extracted("B.TXT"));
    EXPECT_EQ(read_file(p.dir.file("A.TXT")), bytes_of("precious"));
}

// A sparse program file of more than 2 GiB: a type-10 entry whose
// compressed size is 2^31 + 16 (its stream ends early with the end code),
// then a stored entry whose header starts beyond 2 GiB.
TEST(Extraction, EntriesBeyond2GiB) {
    Bytes decoded = bytes_of("decoded like any other entry\n");
    Bytes packed = pack_data(10, decoded, 12);
    const uint32_t big = 0x80000010u;
    Program p(arc_header(10, "BIG.TXT", big, 0x5A21, 0x6C2F, crc16_of(decoded),
                         static_cast<uint32_t>(decoded.size())) + packed);
    int fd = open(p.dir.file("PROG.EXE").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    off_t second = lseek(fd, 0, SEEK_END) - static_cast<off_t>(packed.size()) + big;
    Bytes tail = arc_stored_entry("LAST.TXT", kHello) + arc_end();
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), second), static_cast<ssize_t>(tail.size()));
    close(fd);
    RunResult r = p.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text_of(r.output), std::string(kBanner) + extracted("BIG.TXT") + extracted("LAST.TXT"));
    EXPECT_EQ(read_file(p.dir.file("BIG.TXT")), decoded);
    EXPECT_EQ(read_file(p.dir.file("LAST.TXT")), kHello);
}

// A log is UTF-8 text: a name's bytes as they stand where they make UTF-8
// (the name as Linux shows it), U+FFFD for each other byte from 128 up
// (as a terminal shows it), no control byte but the newlines, whatever the
// names, the key typed or the directory asked for. The files get the names'
// own bytes.
TEST(Extraction, LogIsTextWithNamesAsTheyStand) {
    const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
    struct Case { std::string name, shown; } cases[] = {
        {"CAF\xC3\x89.TXT", "CAF\xC3\x89.TXT"},                   // É
        {"\xE2\x96\x88\xF0\x9F\x98\x80", "\xE2\x96\x88\xF0\x9F\x98\x80"},  // a block and an emoji
        {"\x82T.TXT", bad + "T.TXT"},                               // a PC character alone
        {"A\xC3", "A" + bad},                                        // a sequence the name cuts short
        {"\xC3\xC3\x89", bad + "\xC3\x89"},
        {"\xC0\xAF.X", bad + bad + ".X"},                             // overlong '/'
        {"\xE0\x80\xAF", bad + bad + bad},
        {"\xED\xA0\x80", bad + bad + bad},                             // a surrogate
        {"\xF4\x90\x80\x80", bad + bad + bad + bad},                    // past U+10FFFF
        {"\xFF\xFE", bad + bad},
    };
    Bytes archive;
    std::string log = kBanner;
    for (const Case& c : cases) {
        archive = archive + arc_stored_entry(c.name, kHello);
        log += extracted(c.shown);
    }
    // The question about an existing name, answered with the first byte of
    // a UTF-8 character and then with a tab.
    archive = archive + arc_stored_entry("\x82T.TXT", kHello) + arc_stored_entry("A\xC3", kHello) + arc_end();
    log += bad + "T.TXT exists.  Overwrite it? " + bad + "\nA" + bad + " exists.  Overwrite it? \n";
    Program p(archive);
    RunResult r = p.run(bytes_of("\xC3\t"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text_of(r.output), log);
    EXPECT_TRUE(is_log_text(text_of(r.output)));
    for (const Case& c : cases) EXPECT_EQ(read_file(p.dir.file(c.name)), kHello) << c.shown;
    // A directory of -d that cannot be made, named with control bytes.
    r = run_command({p.dir.file("PROG.EXE"), "-d", "PROG.EXE/SUB\t\x1B[2J\xC3"}, p.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text_of(r.output), "Cannot use directory PROG.EXE/SUB[2J" + bad + ": Not a directory\n");
}

TEST(Extraction, DiskFullStopsWithTheMessage) {
    Program p(arc_stored_entry("BIG", Bytes(200000, 'x')) + arc_end());
    RunResult r = p.run(Bytes(), false, 100000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text_of(r.output), std::string(kBanner) + "Extracting BIG - Disk full or disk error\n");
}

}  // namespace
