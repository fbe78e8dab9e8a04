// mksfx --extract: unpacking program files of every kind and bare archives
// without running them, under the extractor's rules for names, never
// replacing a file unless asked and never through a symbolic link, with
// the entries' dates and times and a verdict line per entry; the
// run-length state carried from entry to entry; the directory held by its
// descriptor, also by the signal handlers; only the entries named.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "encode/lru_encode.h"
#include "tests/harness.h"

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const Bytes kHello = bytes_of("hello, hello, hello world\n");

Bytes lines(size_t n) {
    Bytes b;
    for (unsigned i = 0; b.size() < n; i++) {
        std::string l = "line " + std::to_string(i % 313) + " of a longer text\n";
        b.insert(b.end(), l.begin(), l.end());
    }
    b.resize(n);
    return b;
}

// An MZ header declaring `length` bytes (the image), then the archive: the
// layout of a DOS program file, without an extractor's configuration block.
Bytes dos_program(const Bytes& archive, unsigned length) {
    Bytes image(length, 0);
    image[0] = 'M';
    image[1] = 'Z';
    image[2] = static_cast<unsigned char>(length % 512);
    image[3] = static_cast<unsigned char>((length % 512) >> 8);
    unsigned pages = (length + 511) / 512;
    image[4] = static_cast<unsigned char>(pages);
    image[5] = static_cast<unsigned char>(pages >> 8);
    image[0x3C] = 0x40;  // points at bytes that are not "PE\0\0"
    return image + archive;
}

// The layout of a Windows program file, without an extractor's
// configuration block: MZ, then at 0x80 a PE header with two sections, the
// later one's raw data ending at `end`, then the archive.
Bytes windows_program(const Bytes& archive, unsigned end) {
    Bytes image(end, 0);
    image[0] = 'M';
    image[1] = 'Z';
    image[8] = 4;  // header paragraphs
    image[0x3C] = 0x80;
    memcpy(&image[0x80], "PE\0\0", 4);
    image[0x84 + 2] = 2;     // two sections
    image[0x84 + 16] = 0xE0; // optional header size
    unsigned table = 0x84 + 20 + 0xE0;
    auto put32 = [&](unsigned at, uint32_t v) {
        for (int i = 0; i < 4; i++) image[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put32(table + 16, 0x200);           // first: 0x200 bytes at 0x400
    put32(table + 20, 0x400);
    put32(table + 40 + 16, end - 0x600);  // second: up to `end`
    put32(table + 40 + 20, 0x600);
    return image + archive;
}

TEST(Unpack, EveryKindOfProgramFileAndArchive) {
    TempDir dir;
    Bytes text = lines(150000);
    write_file(dir.file("HELLO.TXT"), kHello);
    write_file(dir.file("TEXT.TXT"), text);
    // A Linux program file from mksfx, dated explicitly.
    ASSERT_EQ(run_mksfx({"--target", "linux", "--date", "1994-06-18 12:34:56", "LINUX.EXE", "HELLO.TXT",
                         "TEXT.TXT"},
                        dir.path),
              0);
    Bytes archive = arc_stored_entry("HELLO.TXT", kHello, 0x5A21, 0x6C2F) + arc_end();
    write_file(dir.file("PLAIN.ARC"), archive);
    write_file(dir.file("OTHER.EXE"), make_program("OTHER.EXE", archive));
    struct Case { std::string file; uint16_t date, time; };
    std::vector<Case> cases = {
        {"LINUX.EXE", static_cast<uint16_t>((14 << 9) | (6 << 5) | 18), static_cast<uint16_t>((12 << 11) | (34 << 5) | 28)},
        {"PLAIN.ARC", 0x5A21, 0x6C2F},
        {"OTHER.EXE", 0x5A21, 0x6C2F},
    };
    // The DOS and Windows images, where the build made them.
    const std::string images[][2] = {{sfx_dos_path(), "DOS.EXE"}, {std::string(SFX_BUILD_DIR) + "/sfx-win.exe", "WIN.EXE"}};
    for (const auto& image : images) {
        if (image[0].empty() || !file_exists_at(image[0])) continue;
        write_file(dir.file(image[1]), make_program_from(image[0], image[1], archive));
        cases.push_back({image[1], 0x5A21, 0x6C2F});
    }
    for (const Case& c : cases) {
        std::string out = "out-" + c.file;
        RunResult r = mksfx_run({"--extract", c.file, "-d", out}, dir.path);
        EXPECT_EQ(r.status, 0) << c.file << "\n" << text_of(r.output) << r.err;
        EXPECT_TRUE(has(text_of(r.output), "HELLO.TXT     ok")) << text_of(r.output);
        EXPECT_TRUE(read_file(dir.file(out + "/HELLO.TXT")) == kHello) << c.file;
        EXPECT_EQ(file_mtime(dir.file(out + "/HELLO.TXT")), dos_to_unix(c.date, c.time)) << c.file;
        // --list finds the archive in the same place.
        RunResult l = mksfx_run({"--list", c.file}, dir.path);
        EXPECT_EQ(l.status, 0) << c.file << l.err;
        EXPECT_EQ(listed_names(text_of(l.output))[0], "HELLO.TXT") << text_of(l.output);
    }
    EXPECT_TRUE(read_file(dir.file("out-LINUX.EXE/TEXT.TXT")) == text);
    // The layout of a DOS or Windows program file without an extractor's
    // block: where its archive starts is not guessed.
    write_file(dir.file("MZ.EXE"), dos_program(archive, 1000));
    write_file(dir.file("PE.EXE"), windows_program(archive, 0x900));
    for (const char* file : {"MZ.EXE", "PE.EXE"}) {
        RunResult r = mksfx_run({"--list", file}, dir.path);
        EXPECT_EQ(r.status, 2) << file;
        EXPECT_TRUE(has(r.err, "program file, but its image holds no configuration block")) << r.err;
        EXPECT_EQ(mksfx_run({"--offset", file[0] == 'M' ? "1000" : "2304", "--list", file}, dir.path).status, 0);
    }
    EXPECT_TRUE(has(text_of(mksfx_run({"-x", "LINUX.EXE", "-d", "again"}, dir.path).output),
                    "all 2 entries unpacked into again"));
    // Into the current directory by default.
    TempDir here;
    write_file(here.file("P.ARC"), archive);
    EXPECT_EQ(mksfx_run({"--extract", "P.ARC"}, here.path).status, 0);
    EXPECT_TRUE(read_file(here.file("HELLO.TXT")) == kHello);
}

TEST(Unpack, ReplacesNothingUnlessAskedAndNeverThroughALink) {
    TempDir dir, outside;
    Bytes archive = arc_stored_entry("A.TXT", bytes_of("new a\n")) + arc_stored_entry("B.TXT", bytes_of("new b\n")) +
                    arc_stored_entry("C.TXT", bytes_of("new c\n")) + arc_stored_entry("D.TXT", bytes_of("new d\n")) +
                    arc_end();
    write_file(dir.file("P.ARC"), archive);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    write_file(dir.file("out/A.TXT"), bytes_of("old a\n"));
    write_file(outside.file("target"), bytes_of("outside\n"));
    ASSERT_EQ(symlink(outside.file("target").c_str(), dir.file("out/B.TXT").c_str()), 0);
    write_file(dir.file("out/C.TXT"), bytes_of("read-only c\n"));
    chmod(dir.file("out/C.TXT").c_str(), 0444);
    ASSERT_EQ(mkdir(dir.file("out/D.TXT").c_str(), 0755), 0);

    RunResult r = mksfx_run({"-x", "P.ARC", "-d", "out"}, dir.path);
    std::string out = text_of(r.output);
    EXPECT_EQ(r.status, 1) << out;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"})
        EXPECT_TRUE(has(out, std::string(name) + "         exists; not replaced (-o replaces it)")) << out;
    EXPECT_TRUE(has(out, "0 of 4 entries unpacked whole into out")) << out;
    EXPECT_TRUE(read_file(dir.file("out/A.TXT")) == bytes_of("old a\n"));

    r = mksfx_run({"-x", "P.ARC", "-d", "out", "-f"}, dir.path);
    out = text_of(r.output);
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_TRUE(has(out, "A.TXT         ok")) << out;
    EXPECT_TRUE(has(out, "B.TXT         exists and is not a plain file; not replaced")) << out;
    EXPECT_TRUE(has(out, "C.TXT         exists and is read-only; not replaced")) << out;
    EXPECT_TRUE(has(out, "D.TXT         exists and is not a plain file; not replaced")) << out;
    EXPECT_TRUE(read_file(dir.file("out/A.TXT")) == bytes_of("new a\n"));
    EXPECT_TRUE(read_file(outside.file("target")) == bytes_of("outside\n"));
    EXPECT_TRUE(read_file(dir.file("out/C.TXT")) == bytes_of("read-only c\n"));
    struct stat st;
    ASSERT_EQ(lstat(dir.file("out/B.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(Unpack, UnsafeDamagedAndUnwritableEntries) {
    TempDir dir;
    Bytes unterminated = arc_header(2, "ABCDEFGHIJKLM", 1, 0, 0, crc16_of(bytes_of("x")), 1) + bytes_of("x");
    Bytes bad_crc = arc_header(2, "BAD.TXT", 3, 0x5A21, 0, 0x1234, 3) + bytes_of("abc");
    Bytes archive = arc_stored_entry("../UP.TXT", bytes_of("up")) + arc_stored_entry("A/B.TXT", bytes_of("ab")) +
                    arc_stored_entry("..", bytes_of("dots")) + arc_stored_entry("", bytes_of("empty")) +
                    unterminated + arc_header(5, "OLD.TXT", 0, 0, 0, 0, 0) + bad_crc +
                    arc_stored_entry("GOOD.TXT", kHello) + arc_end();
    write_file(dir.file("P.ARC"), archive);
    RunResult r = mksfx_run({"-x", "P.ARC", "-d", "out"}, dir.path);
    std::string out = text_of(r.output);
    EXPECT_EQ(r.status, 1) << out;
    const std::string refused = "refused by the extractor: it is not a name the extractor creates";
    EXPECT_TRUE(has(out, "../UP.TXT     " + refused)) << out;
    EXPECT_TRUE(has(out, "A/B.TXT       " + refused)) << out;
    EXPECT_TRUE(has(out, "OLD.TXT       packing type 5 cannot be extracted; not written")) << out;
    EXPECT_TRUE(has(out, "BAD.TXT       CRC mismatch, damaged")) << out;
    EXPECT_TRUE(has(out, "GOOD.TXT      ok")) << out;
    EXPECT_TRUE(has(out, "1 of 8 entries unpacked whole into out")) << out;
    EXPECT_FALSE(file_exists_at(dir.file("UP.TXT")));
    EXPECT_FALSE(file_exists_at(dir.file("out/A")));
    EXPECT_TRUE(read_file(dir.file("out/GOOD.TXT")) == kHello);

    // Cut short: what there is is written, and said so.
    Bytes cut = arc_stored_entry("CUT.TXT", lines(1000));
    cut.resize(cut.size() - 10);
    write_file(dir.file("CUT.ARC"), cut);
    r = mksfx_run({"-x", "CUT.ARC", "-d", "cut"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(text_of(r.output), "CUT.TXT       data cut short")) << text_of(r.output);

    // A full disk: the entry is reported and its partial file removed; the
    // next entry is still tried.
    Bytes big = lines(300000);
    write_file(dir.file("BIG.TXT"), big);
    write_file(dir.file("SMALL.TXT"), kHello);
    ASSERT_EQ(run_mksfx({"--target", "linux", "-t", "10", "FULL.EXE", "BIG.TXT", "SMALL.TXT"}, dir.path), 0);
    RunOptions o;
    o.file_size_limit = 100000;
    r = mksfx_run({"-x", "FULL.EXE", "-d", "full"}, dir.path, o);
    out = text_of(r.output);
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_TRUE(has(out, "BIG.TXT       cannot be written: disk full or disk error")) << out;
    EXPECT_TRUE(has(out, "SMALL.TXT     ok")) << out;
    EXPECT_FALSE(file_exists_at(dir.file("full/BIG.TXT")));
    DIR* d = opendir(dir.file("full").c_str());
    while (struct dirent* e = readdir(d)) EXPECT_NE(std::string(e->d_name).rfind(".mksfx", 0), 0u) << e->d_name;
    closedir(d);
}

// The run-length stage's last byte carries from one entry into the next,
// as in the extractor: B.TXT's stream 0x90 0x05 repeats the Q that ends
// A.TXT's (both of packing type 10, whose bytes pass through the stage). --test and --extract read it as the Linux extractor does.
TEST(Unpack, RunLengthStateCarriesFromEntryToEntry) {
    TempDir dir;
    const Bytes quad = bytes_of("QQQQ");
    const Bytes a_text = bytes_of("ends in Q");
    Bytes a_stream = lru_encode(a_text), b_stream = lru_encode(Bytes{0x90, 0x05});
    Bytes archive = arc_header(10, "A.TXT", static_cast<uint32_t>(a_stream.size()), 0x5A21, 0x6C2F,
                               crc16_of(a_text), static_cast<uint32_t>(a_text.size())) +
                    a_stream +
                    arc_header(10, "B.TXT", static_cast<uint32_t>(b_stream.size()), 0x5A21, 0x6C2F, crc16_of(quad),
                               static_cast<uint32_t>(quad.size())) +
                    b_stream + arc_end();
    write_file(dir.file("P.EXE"), make_program("P.EXE", archive));
    chmod(dir.file("P.EXE").c_str(), 0755);
    RunResult t = mksfx_run({"--test", "P.EXE"}, dir.path);
    EXPECT_EQ(t.status, 0) << text_of(t.output);
    EXPECT_TRUE(has(text_of(t.output), "B.TXT         ok")) << text_of(t.output);
    RunResult x = mksfx_run({"--extract", "P.EXE", "-d", "out"}, dir.path);
    EXPECT_EQ(x.status, 0) << text_of(x.output);
    EXPECT_TRUE(read_file(dir.file("out/B.TXT")) == quad) << text_of(read_file(dir.file("out/B.TXT")));
    ASSERT_EQ(mkdir(dir.file("run").c_str(), 0755), 0);
    RunResult run = run_command({dir.file("P.EXE"), "-d", "run"}, dir.path);
    EXPECT_EQ(run.status, 0) << text_of(run.output);
    EXPECT_TRUE(read_file(dir.file("run/B.TXT")) == quad);
}

// `mksfx -x P.ARC -d out` started in `dir`, its output into `out_fd`.
pid_t start_extract(const std::string& dir, int out_fd) {
    pid_t child = fork();
    if (child == 0) {
        signal(SIGTERM, SIG_DFL);
        dup2(out_fd, 1);
        if (out_fd != 1) close(out_fd);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(mksfx_path().c_str(), "mksfx", "-x", "P.ARC", "-d", "out", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// The directory is taken once: swapped for a link to another directory
// while --extract runs, the entries still go where it was. The run is held
// up by its own output, a pipe of one page that nobody reads until the
// swap is done.
TEST(Unpack, WritesIntoTheDirectoryItOpened) {
    TempDir dir;
    Bytes archive;
    const int entries = 600;
    for (int i = 0; i < entries; i++) {
        char name[16];
        snprintf(name, sizeof name, "E%04d.TXT", i);
        archive = archive + arc_stored_entry(name, bytes_of(name));
    }
    write_file(dir.file("P.ARC"), archive + arc_end());
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETPIPE_SZ, 4096), 4096);
    pid_t child = start_extract(dir.path, fds[1]);
    close(fds[1]);
    // Full: no further line fits, so the run waits in front of the next one.
    int held = 0;
    for (int waited = 0; waited < 30000 && held < 4096 - 20; waited++) {
        usleep(1000);
        ASSERT_EQ(ioctl(fds[0], FIONREAD, &held), 0);
    }
    ASSERT_GE(held, 4096 - 20);
    ASSERT_EQ(rename(dir.file("out").c_str(), dir.file("out.old").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", dir.file("out").c_str()), 0);
    std::string output;
    char buf[4096];
    for (ssize_t k; (k = read(fds[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<size_t>(k));
    close(fds[0]);
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    EXPECT_EQ(exit_status_of(wait_status), 0) << output.substr(output.size() > 300 ? output.size() - 300 : 0);
    EXPECT_EQ(names_in(dir.file("elsewhere")), std::vector<std::string>{});
    std::vector<std::string> written = names_in(dir.file("out.old"));
    EXPECT_EQ(written.size(), static_cast<size_t>(entries));
    EXPECT_TRUE(read_file(dir.file("out.old/E0599.TXT")) == bytes_of("E0599.TXT"));
}

// Names after the file choose the entries: in any case, with ? for one
// character and * for any run (*.* also takes a name without a dot); a
// name that no entry matches is reported, and the status is 1.
TEST(Unpack, OnlyTheEntriesTheNamesMatch) {
    TempDir dir;
    write_file(dir.file("P.ARC"), arc_stored_entry("A.TXT", bytes_of("a")) + arc_stored_entry("B.TXT", bytes_of("B")) +
                                      arc_stored_entry("b.txt", bytes_of("b")) +
                                      arc_stored_entry("C.DOC", bytes_of("c")) +
                                      arc_stored_entry("README", bytes_of("r")) + arc_end());
    const std::vector<std::string> all = {"A.TXT", "B.TXT", "C.DOC", "README", "b.txt"};
    const struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> files;
        std::vector<std::string> lines;
    } cases[] = {
        {{"B.TXT"}, 0, {"B.TXT", "b.txt"}, {"B.TXT         ok", "b.txt         ok", "all 2 entries unpacked into out"}},
        {{"c.doc"}, 0, {"C.DOC"}, {"the one entry unpacked into out"}},
        {{"*.TXT", "-o"}, 0, {"A.TXT", "B.TXT", "b.txt"}, {"all 3 entries unpacked into out"}},
        {{"?.doc", "readme"}, 0, {"C.DOC", "README"}, {"all 2 entries unpacked into out"}},
        {{"*.*"}, 0, all, {"all 5 entries unpacked into out"}},
        {{"R*E", "*"}, 0, all, {"all 5 entries unpacked into out"}},
        {{"B.TXT", "MISSING", "x*", "??.TXT"}, 1, {"B.TXT", "b.txt"},
         {"MISSING       not in the archive", "x*            not in the archive", "??.TXT        not in the archive",
          "2 of 5 entries unpacked whole"}},
        {{}, 0, all, {"all 5 entries unpacked into out"}},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const std::string& a : c.args) words += " " + a;
        SCOPED_TRACE(words);
        TempDir run;
        std::vector<std::string> args = {"-x", dir.file("P.ARC")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-d", "out"});
        RunResult r = mksfx_run(args, run.path);
        EXPECT_EQ(r.status, c.status) << text_of(r.output) << r.err;
        EXPECT_EQ(names_in(run.file("out")), c.files);
        for (const std::string& line : c.lines) EXPECT_TRUE(has(text_of(r.output), line)) << text_of(r.output);
    }
    EXPECT_TRUE(has(mksfx_run({"--list", "P.ARC", "B.TXT"}, dir.path).err, "--list takes one file; 'B.TXT' is one too many"));
}

// A name taken in the directory already: kept, and the status 1, unless
// -o (or its old name -f) replaces it or -n says that keeping it is all
// that is asked.
TEST(Unpack, ExistingFilesAsOAndNSay) {
    TempDir dir;
    write_file(dir.file("P.ARC"), arc_stored_entry("A.TXT", bytes_of("new a")) +
                                      arc_stored_entry("B.TXT", bytes_of("new b")) + arc_end());
    write_file(dir.file("BAD.ARC"), arc_stored_entry("A.TXT", bytes_of("new a")) +
                                        arc_header(2, "C.TXT", 3, 0, 0, 0x1234, 3) + bytes_of("abc") + arc_end());
    const struct {
        std::vector<std::string> args;
        int status;
        std::string a;  // what A.TXT holds afterwards
        std::string out;
    } cases[] = {
        {{"P.ARC"}, 1, "old a",
         "A.TXT         exists; not replaced (-o replaces it)\nB.TXT         ok\n1 of 2 entries unpacked whole into out\n"},
        {{"P.ARC", "-n"}, 0, "old a",
         "A.TXT         exists; kept (-n)\nB.TXT         ok\n1 of 2 entries unpacked whole into out; 1 there already, "
         "kept\n"},
        {{"-q", "P.ARC", "--no-overwrite"}, 0, "old a", "1 of 2 entries unpacked whole into out; 1 there already, kept\n"},
        {{"P.ARC", "-o"}, 0, "new a", "A.TXT         ok\nB.TXT         ok\nall 2 entries unpacked into out\n"},
        {{"P.ARC", "--overwrite"}, 0, "new a", "A.TXT         ok\nB.TXT         ok\nall 2 entries unpacked into out\n"},
        {{"P.ARC", "-f"}, 0, "new a", "A.TXT         ok\nB.TXT         ok\nall 2 entries unpacked into out\n"},
        {{"BAD.ARC", "-n"}, 1, "old a",
         "A.TXT         exists; kept (-n)\nC.TXT         CRC mismatch, damaged (written as decoded)\n"
         "0 of 2 entries unpacked whole into out; 1 there already, kept\n"},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const std::string& a : c.args) words += " " + a;
        SCOPED_TRACE(words);
        TempDir run;
        ASSERT_EQ(mkdir(run.file("out").c_str(), 0755), 0);
        write_file(run.file("out/A.TXT"), bytes_of("old a"));
        std::vector<std::string> args = {"-x", "-d", "out"};
        for (const std::string& a : c.args) args.push_back(a.find(".ARC") != std::string::npos ? dir.file(a) : a);
        RunResult r = mksfx_run(args, run.path);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(text_of(r.output), c.out);
        EXPECT_EQ(text_of(read_file(run.file("out/A.TXT"))), c.a);
    }
    for (const std::vector<std::string>& clash : {std::vector<std::string>{"-o", "-n"}, {"-n", "-f"}}) {
        std::vector<std::string> args = {"-x", dir.file("P.ARC")};
        args.insert(args.end(), clash.begin(), clash.end());
        RunResult r = mksfx_run(args, dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(has(r.err, " replaces existing files and -n never does; give one")) << r.err;
    }
}

// -d makes every missing level; a directory that cannot be made or used
// is reported in the words of the extractor, nothing is unpacked, and the
// status is 1.
TEST(Unpack, TheDirectoryWithEveryLevel) {
    TempDir dir;
    write_file(dir.file("P.ARC"), arc_stored_entry("A.TXT", bytes_of("a")) + arc_end());
    write_file(dir.file("afile"), bytes_of("in the way"));
    const std::string deep(300, 'x');
    std::string too_long;
    for (int i = 0; i < 20; i++) too_long += deep + "/";
    const struct {
        std::string dir;
        int status;
        std::string err;
    } cases[] = {
        {"e1/a/b/c", 0, ""},
        {"e2//b/", 0, ""},
        {dir.file("e3/x"), 0, ""},
        {"afile/x", 1, "mksfx: cannot use directory afile/x: Not a directory\n"},
        {"afile", 1, "mksfx: cannot use directory afile: Not a directory\n"},
        {too_long, 1, "mksfx: cannot use directory " + too_long + ": File name too long\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir.substr(0, 40));
        RunResult r = mksfx_run({"-x", "P.ARC", "-d", c.dir}, dir.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        std::string made = c.dir[0] == '/' ? c.dir : dir.file(c.dir);
        if (c.status == 0) EXPECT_TRUE(read_file(made + "/A.TXT") == bytes_of("a"));
    }
    EXPECT_TRUE(read_file(dir.file("afile")) == bytes_of("in the way"));
}

// Ended by a signal while it writes an entry, --extract removes the file it
// was writing from the directory it opened, wherever the directory's path
// leads by then, and nothing goes on writing after it.
TEST(Unpack, ASignalRemovesTheUnfinishedFile) {
    TempDir dir;
    const uint32_t size = 1u << 30;  // zeros: seconds to write
    ASSERT_TRUE(sparse_file(dir.file("P.ARC"), 29ull + size + 2));
    Bytes head = arc_header(2, "ZEROS.BIN", size, 0x5A21, 0x6C2F, 0, size), end = arc_end();
    int fd = open(dir.file("P.ARC").c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(pwrite(fd, end.data(), end.size(), 29 + size), static_cast<ssize_t>(end.size()));
    close(fd);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    int null_fd = open("/dev/null", O_WRONLY);
    pid_t child = start_extract(dir.path, null_fd);
    close(null_fd);
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; i++) {
        seen = !names_in(dir.file("out")).empty();
        if (!seen) usleep(1000);
    }
    ASSERT_TRUE(seen);
    ASSERT_EQ(rename(dir.file("out").c_str(), dir.file("out.old").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", dir.file("out").c_str()), 0);
    kill(child, SIGTERM);
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    EXPECT_EQ(exit_status_of(wait_status), 128 + SIGTERM);
    EXPECT_EQ(names_in(dir.file("out.old")), std::vector<std::string>{});
    EXPECT_EQ(names_in(dir.file("elsewhere")), std::vector<std::string>{});
}

}  // namespace
