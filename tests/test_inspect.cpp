// The builder's LZW packings end to end (mksfx, then the real extractor in
// a directory of its own), and mksfx's listing and test of program files
// and archives, whole and damaged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <string>

#include "tests/harness.h"

namespace {

// Adds whole lines until there are at least n bytes, then cuts to exactly n, so the last line may
// end in its middle. The numbers run 0, 7, 14 and so on modulo 1000. As 7 and 1000 share no
// factor, the text repeats after 1000 lines, which gives LZW long matches without being one single
// run.
Bytes sample_text(size_t n) {
    Bytes b;
    for (unsigned i = 0; b.size() < n; i++) {
        std::string line = "line " + std::to_string(i * 7 % 1000) + " of the sample\n";
        b.insert(b.end(), line.begin(), line.end());
    }
    b.resize(n);
    return b;
}

// A linear congruential generator with a fixed seed, so a failure can be repeated with the same
// bytes. The product wraps modulo 2^32 by the rules for unsigned numbers. The byte comes from bits
// 16 to 23 because the low bits of such a generator repeat after very short periods.
Bytes noise(size_t n) {
    Bytes b(n);
    uint32_t seed = 99;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<unsigned char>(seed >> 16);
    }
    return b;
}

// A program file PROG.EXE in `dir` holding TEXT.TXT, RUNS.BIN and NOISE.BIN.
struct Sources {
    Bytes text = sample_text(150000);
    // 12010 bytes in four runs. The value 0x90 both opens and closes the data, and the short run
    // of zeros separates two long ones.
    Bytes runs = Bytes(5000, 0x90) + Bytes(3000, 'x') + Bytes(10, 0) + Bytes(4000, 0x90);
    Bytes noise_bytes = noise(20000);

    // Needs a directory without src, since mkdir fails on an existing one: call it once for a
    // TempDir. The sources lie under src so that the extractor, which writes to the directory
    // itself, creates new files instead of meeting the originals.
    void write_to(const TempDir& dir) const {
        ASSERT_EQ(mkdir(dir.file("src").c_str(), 0755), 0);
        write_file(dir.file("src/TEXT.TXT"), text);
        write_file(dir.file("src/RUNS.BIN"), runs);
        write_file(dir.file("src/NOISE.BIN"), noise_bytes);
    }
    // The order is that of the entries in the archive, and tests rely on it: TEXT.TXT must stay
    // first for the check of listed[0] and for the byte that TestVerdicts changes. The paths are
    // relative, so mksfx has to run in the directory given to write_to.
    std::vector<std::string> files() const {
        return {"src/TEXT.TXT", "src/RUNS.BIN", "src/NOISE.BIN"};
    }
};

// Takes the options by value and appends the target, the output name and the sources, so the
// caller's packing options come first on the command line. Returns the exit status of mksfx and
// leaves the judgement to the caller.
int make_prog(const TempDir& dir, const Sources& s, std::vector<std::string> options) {
    s.write_to(dir);
    options.insert(options.end(), {"--target", "linux", "PROG.EXE"});
    for (const std::string& f : s.files()) options.push_back(f);
    return mksfx_run(options, dir.path).status;
}

// Runs PROG.EXE in the directory make_prog filled, then checks its log and the bytes it wrote.
void expect_extracted(const TempDir& dir, const Sources& s) {
    RunResult r = run_command({dir.file("PROG.EXE")}, dir.path);
    std::string out = text_of(r.output);
    for (const char* name : {"TEXT.TXT", "RUNS.BIN", "NOISE.BIN"})
        EXPECT_NE(out.find(std::string("Extracting ") + name), std::string::npos) << out;
    // Counts the endings as well as the names: an entry that was begun but not completed would
    // still show its Extracting line.
    size_t finished = 0;
    for (size_t at = out.find("finished."); at != std::string::npos; at = out.find("finished.", at + 1))
        finished++;
    EXPECT_EQ(finished, 3u) << out;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print up to 150000 bytes.
    EXPECT_TRUE(read_file(dir.file("TEXT.TXT")) == s.text);
    EXPECT_TRUE(read_file(dir.file("RUNS.BIN")) == s.runs);
    EXPECT_TRUE(read_file(dir.file("NOISE.BIN")) == s.noise_bytes);
}

// The listing's packing type and packed size columns for one entry.
int listed_type(const std::string& listing, const std::string& name) {
    for (const ListedEntry& e : listed_entries(listing))
        if (e.name == name) return e.type;
    // No test expects type -1, so a name absent from the listing fails the comparison.
    return -1;
}

long listed_packed(const std::string& listing, const std::string& name) {
    for (const ListedEntry& e : listed_entries(listing))
        if (e.name == name) return static_cast<long>(e.packed);
    return -1;
}

}  // namespace

TEST(LzwEndToEnd, ExtractorRestoresEveryPacking) {
    // The type is the one TEXT.TXT must be listed with; 0 stands for -B, where the choice is left
    // to mksfx and just the sizes are compared. That row has to stay last, because it is measured
    // against the sizes the rows before it collected.
    struct Case { std::vector<std::string> options; int text_type; } cases[] = {
        {{"-t", "9"}, 9}, {{"-t", "8"}, 8}, {{"-t", "8", "-w", "9"}, 8}, {{"-B"}, 0},
    };
    Sources s;
    // Smallest packed size so far, of TEXT.TXT in [0] and RUNS.BIN in [1]. LONG_MAX lets the first
    // row replace it.
    long smallest[2] = {LONG_MAX, LONG_MAX};
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(make_prog(dir, s, c.options), 0);
        std::string listing = text_of(mksfx_run({"--list", "PROG.EXE"}, dir.path).output);
        long sizes[2] = {listed_packed(listing, "TEXT.TXT"), listed_packed(listing, "RUNS.BIN")};
        if (c.text_type != 0) {
            EXPECT_EQ(listed_type(listing, "TEXT.TXT"), c.text_type) << listing;
            for (int i = 0; i < 2; i++) smallest[i] = std::min(smallest[i], sizes[i]);
        } else {
            // The best of all packings is no larger than any one of them.
            for (int i = 0; i < 2; i++) EXPECT_LE(sizes[i], smallest[i]) << listing;
        }
        // Noise would grow under LZW: it is stored.
        EXPECT_EQ(listed_type(listing, "NOISE.BIN"), 2) << listing;
        expect_extracted(dir, s);
    }
}

TEST(LzwEndToEnd, BadPackingOptionsAreRefused) {
    TempDir dir;
    write_file(dir.file("A.TXT"), bytes_of("a"));
    // The first list names its type so that the compiler can deduce the element type for the plain
    // braces after it. The last row joins a valid type to a width with a letter behind it: a
    // parser that stops at the first non-digit would take it for 12.
    for (std::vector<std::string> bad : {std::vector<std::string>{"-t", "7"}, {"-t", "x"}, {"-w", "8"},
                                         {"-w", "14"}, {"-t", "8", "-w", "12x"}}) {
        bad.insert(bad.end(), {"PROG.EXE", "A.TXT"});
        EXPECT_EQ(mksfx_run(bad, dir.path).status, 2) << bad[0] << " " << bad[1];
        // The refusal has to come before any output is created.
        EXPECT_FALSE(file_exists_at(dir.file("PROG.EXE")));
    }
}

TEST(Inspect, ListsProgramFilesAndArchives) {
    TempDir dir;
    Sources s;
    ASSERT_EQ(make_prog(dir, s, {"-t", "9"}), 0);
    RunResult r = mksfx_run({"--list", "PROG.EXE"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string listing = text_of(r.output);
    EXPECT_EQ(listed_type(listing, "TEXT.TXT"), 9) << listing;
    EXPECT_EQ(listed_type(listing, "RUNS.BIN"), 9) << listing;
    char crc[8];
    // Four digits with leading zeros, the form in which the listing gives a CRC; the comparison
    // below is between strings.
    snprintf(crc, sizeof crc, "%04X", crc16_of(s.text));
    std::vector<ListedEntry> listed = listed_entries(listing);
    ASSERT_EQ(listed.size(), 3u) << listing;
    EXPECT_EQ(listed[0].size, 150000u) << listing;
    EXPECT_EQ(listed[0].crc, crc) << listing;
    EXPECT_EQ(listed_count(listing), "3 entries") << listing;

    // A bare archive with a known date and time.
    write_file(dir.file("A.ARC"), arc_stored_entry("HELLO.TXT", bytes_of("hello"), 0x5A21, 0x6C2F) + arc_end());
    r = mksfx_run({"--list", "A.ARC"}, dir.path);
    EXPECT_EQ(r.status, 0);
    listing = text_of(r.output);
    char line[128];
    snprintf(line, sizeof line, "         5           5     0%%     2  2025-01-01  13:33:30  %04X  HELLO.TXT\n",
             crc16_of(bytes_of("hello")));
    EXPECT_NE(listing.find(line), std::string::npos) << listing;

    // Made from another extractor image: found by its block, whatever the
    // file is called now.
    ASSERT_EQ(run_mksfx({"--stub", SFX_SECTIONS_BINARY, "--archive", dir.file("A.ARC"), "OTHER.EXE"}, dir.path), 0);
    r = mksfx_run({"--list", "OTHER.EXE"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(text_of(r.output).find(line), std::string::npos) << text_of(r.output);
    ASSERT_EQ(rename(dir.file("OTHER.EXE").c_str(), dir.file("RENAMED.EXE").c_str()), 0);
    r = mksfx_run({"--list", "RENAMED.EXE"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(text_of(r.output).find(line), std::string::npos) << text_of(r.output);

    // Neither an archive nor a program file.
    write_file(dir.file("JUNK"), bytes_of("not an archive at all"));
    // Status 2 means that no archive was found, as against 1 for an archive that was found but is
    // damaged.
    EXPECT_EQ(mksfx_run({"--list", "JUNK"}, dir.path).status, 2);
}

TEST(Inspect, TestVerdicts) {
    TempDir dir;
    Sources s;
    ASSERT_EQ(make_prog(dir, s, {"-t", "8"}), 0);
    RunResult r = mksfx_run({"--test", "PROG.EXE"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(text_of(r.output).find("all 3 entries whole"), std::string::npos) << text_of(r.output);
    EXPECT_EQ(text_of(r.output).find('\b'), std::string::npos);
    // A test must leave no extracted file behind.
    EXPECT_FALSE(file_exists_at(dir.file("TEXT.TXT")));

    // One byte changed in the middle of TEXT.TXT's code stream.
    Bytes prog = read_file(dir.file("PROG.EXE"));
    // The same program with an empty archive: its length is the position where the archive starts
    // in PROG.EXE. It must be made with the same name for the two to match.
    Bytes program_only = make_program("PROG.EXE", Bytes());
    // Skips the 29 bytes of the first entry's header and 2000 bytes of its packed data. XOR with a
    // value other than zero is sure to change the byte.
    prog[program_only.size() + 29 + 2000] ^= 0x24;
    write_file(dir.file("BAD.EXE"), prog);
    r = mksfx_run({"--test", "BAD.EXE"}, dir.path);
    EXPECT_EQ(r.status, 1);
    std::string out = text_of(r.output);
    EXPECT_NE(out.find("TEXT.TXT      CRC mismatch, damaged"), std::string::npos) << out;
    // The damage must stay within its entry: the walk goes on by the packed size in the header,
    // and the later entries are still judged.
    EXPECT_NE(out.find("RUNS.BIN      ok"), std::string::npos) << out;
    EXPECT_NE(out.find("1 of 3 entries damaged"), std::string::npos) << out;

    // Archives damaged in other ways.
    Bytes good = arc_stored_entry("A.TXT", bytes_of("abc"));
    Bytes cut = arc_stored_entry("B.TXT", bytes_of("defgh"));
    // The header still promises 5 bytes, but 3 are left.
    cut.resize(cut.size() - 2);
    // The packed data is three bytes, the first of which gives the code width: 14, the number the
    // verdict repeats.
    Bytes too_wide = arc_header(8, "C.TXT", 3, 0, 0, 0, 0) + Bytes{14, 0x41, 0x00};
    // Each row is an archive and a piece of the report it must give. Offset 32 in the third is
    // where the whole entry before it ends: 29 bytes of header and 3 of data.
    struct Case { Bytes archive; std::string verdict; } cases[] = {
        {good + arc_end(), "the one entry is whole"},
        {good + cut, "B.TXT         data cut short"},
        {good + Bytes{0x1B, 0x02}, "archive damaged: damaged header at offset 32"},
        {good + arc_header(5, "D.TXT", 0, 0, 0, 0, 0), "D.TXT         packing type 5 cannot be extracted"},
        {too_wide + arc_end(), "C.TXT         packed with too many bits (14)"},
    };
    for (const Case& c : cases) {
        write_file(dir.file("T.ARC"), c.archive);
        r = mksfx_run({"--test", "T.ARC"}, dir.path);
        out = text_of(r.output);
        EXPECT_NE(out.find(c.verdict), std::string::npos) << out;
        // A verdict that begins with "the one" is the good case and wants status 0; the others
        // want 1.
        EXPECT_EQ(r.status, c.verdict.rfind("the one", 0) == 0 ? 0 : 1) << out;
    }

    // An explicit offset reads an archive that nothing else would find.
    write_file(dir.file("PADDED"), bytes_of("xyz") + good + arc_end());
    EXPECT_EQ(mksfx_run({"--test", "PADDED"}, dir.path).status, 2);
    r = mksfx_run({"--offset", "3", "--test", "PADDED"}, dir.path);
    EXPECT_EQ(r.status, 0) << text_of(r.output);
}

// The listing is one layout: what the extractor's -l prints behind its
// banner is what mksfx --list prints, line for line, and both end alike.
TEST(Inspect, TheExtractorListsAsMksfxDoes) {
    TempDir dir;
    Sources s;
    ASSERT_EQ(make_prog(dir, s, {"-t", "8"}), 0);
    // Archives at the edges of the layout. The name with a control byte is written as two literals
    // because a hex escape would otherwise take the B as a further digit. The two entries of
    // 0xFFFFFFFF bytes add up to 8589934590, which a 32-bit total could not hold; they carry no
    // data, as a listing needs just the headers.
    const struct {
        const char* what;
        Bytes archive;
    } cases[] = {
        {"nothing but the end", arc_end()},
        {"no end marker", arc_stored_entry("A.TXT", bytes_of("abc"))},
        {"refused types, a name of 13 bytes and one of control bytes",
         arc_header(5, "FIVE", 0, 0x5A21, 0, 0, 0) + arc_header(11, "ELEVEN", 4, 0, 0, 0, 4) + bytes_of("data") +
             arc_header(2, "ABCDEFGHIJKLM", 1, 0x7FFF, 0xFFFF, 0xABCD, 1) + bytes_of("x") +
             arc_stored_entry("A\x01" "B", bytes_of("ab")) + arc_end()},
        {"type 1, whose size is its packed size", arc_header(1, "ONE", 5, 0x5A21, 0x6C2F, 0, 0) + bytes_of("hello") +
                                                      arc_end()},
        {"totals past 32 bits", arc_header(2, "BIG", 0, 0, 0, 0, 0xFFFFFFFFu) +
                                    arc_header(2, "BIGGER", 0, 0, 0, 0, 0xFFFFFFFFu) + arc_end()},
    };
    std::vector<std::pair<std::string, std::string>> files = {{"packed entries", dir.file("PROG.EXE")}};
    for (const auto& c : cases) {
        // The list already holds PROG.EXE, so the names start at C1.EXE.
        std::string file = dir.file("C" + std::to_string(files.size()) + ".EXE");
        // Configured as PROG.EXE whatever the file is called, which is why one banner serves for
        // all the files below.
        write_file(file, make_program("PROG.EXE", c.archive));
        chmod(file.c_str(), 0755);
        files.push_back({c.what, file});
    }
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        RunResult ran = run_command({f.second, "-l"}, dir.path);
        RunResult listed = mksfx_run({"--list", f.second}, dir.path);
        std::string banner = "Listing files in PROG.EXE\n", shown = text_of(ran.output);
        // Must be fatal: substr below throws when the output is shorter than the banner.
        ASSERT_EQ(shown.compare(0, banner.size(), banner), 0) << shown;
        // What the extractor's walk takes for the end, the inspectors note.
        std::string note = f.first == "no end marker" ? "no end marker: the file may be cut short\n" : "";
        EXPECT_EQ(shown.substr(banner.size()) + note, text_of(listed.output));
        EXPECT_EQ(ran.status, listed.status);
        EXPECT_EQ(ran.status, 0);
        // Two outputs that both lacked the count would compare equal, so its presence is checked
        // separately.
        EXPECT_NE(listed_count(text_of(listed.output)), "") << text_of(listed.output);
    }
}

namespace {

// A file of `head`, then zeros up to `size`, then `tail`: large files that
// take no room.
void sparse_with(const std::string& path, const Bytes& head, uint64_t size, const Bytes& tail) {
    write_file(path, head);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size)), static_cast<ssize_t>(tail.size()));
    close(fd);
}

}  // namespace

// Positions up to 2^32 - 1, as the extractor reaches them: a header beyond
// 2 GiB is read and its entry tested; a header beyond 2^32 - 1 ends the
// archive. (The CRC-16 of zeros is 0.)
TEST(Inspect, PositionsBeyondTwoGigabytes) {
    TempDir dir;
    Bytes image = make_program("BIG.EXE", Bytes());
    // 2147483651, just over 2^31, so that a signed 32-bit position would turn negative before
    // LAST.TXT.
    const uint32_t big = 0x80000003u;
    Bytes tail = arc_stored_entry("LAST.TXT", bytes_of("last")) + arc_end();
    sparse_with(dir.file("BIG.EXE"), image + arc_header(2, "ZEROS.BIN", big, 0x5A21, 0, 0, big),
                image.size() + 29 + big, tail);
    RunResult r = mksfx_run({"--list", "BIG.EXE"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed_names(text_of(r.output)), (std::vector<std::string>{"ZEROS.BIN", "LAST.TXT"}))
        << text_of(r.output);
    // The totals line: 2147483651 zeros and the 4 bytes of LAST.TXT. The newline in front ties the
    // match to the start of a line.
    EXPECT_NE(text_of(r.output).find("\n2147483655  2147483655     0%"), std::string::npos) << text_of(r.output);
    r = mksfx_run({"--test", "BIG.EXE"}, dir.path);
    EXPECT_EQ(r.status, 0) << text_of(r.output);
    EXPECT_NE(text_of(r.output).find("LAST.TXT      ok"), std::string::npos) << text_of(r.output);

    // An entry whose data would run past byte 2^32 - 1 is not read at all.
    const uint32_t most = 0xFFFFFFF0u;
    // The data would end at 29 + 4294967280 = 4294967309, beyond 4294967295. The ull suffix keeps
    // that sum in 64 bits; in 32 it would wrap to 13.
    sparse_with(dir.file("PAST.ARC"), arc_header(2, "ZEROS.BIN", most, 0x5A21, 0, 0, most), 29ull + most, tail);
    r = mksfx_run({"--list", "PAST.ARC"}, dir.path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(text_of(r.output).find("LAST.TXT"), std::string::npos) << text_of(r.output);
    // The entry that does not fit is left out of the totals and the count too, and the status is 1
    // although a listing is still printed.
    EXPECT_NE(text_of(r.output).find("\n         0           0     0%"), std::string::npos) << text_of(r.output);
    EXPECT_EQ(listed_count(text_of(r.output)), "0 entries") << text_of(r.output);
    EXPECT_NE(text_of(r.output).find("archive not read to its end: the entry at offset 0 would run past"),
              std::string::npos) << text_of(r.output);
}
