// Whole runs of mksfx: signals on the way (the temporary file goes, the
// status says the signal), progress on a terminal and silence elsewhere,
// memory that does not grow with the input nor with the jobs' files in
// flight, program files that two checkouts build alike and that do not
// depend on the number of jobs, a look-ahead parse that never keeps the
// larger packing, the targets' images, and the installed tree.
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "driver/archive.h"
#include "encode/pack.h"
#include "tests/harness.h"

namespace {

// mksfx started in `cwd` with standard error into `err_fd` (or /dev/null).
pid_t start_mksfx(const std::vector<std::string>& args, const std::string& cwd, int err_fd = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err_fd >= 0 ? err_fd : null_fd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        exec_mksfx(args);
    }
    return pid;
}

// Exit status (or 128 + signal) and peak memory in KiB.
int finish(pid_t pid, long* max_rss_kib = nullptr) {
    int status;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    if (max_rss_kib) *max_rss_kib = ru.ru_maxrss;
    return exit_status_of(status);
}

int run_for_memory(const std::vector<std::string>& args, const std::string& cwd, long* rss, std::string* err) {
    TempDir errs;
    int fd = open(errs.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int status = finish(start_mksfx(args, cwd, fd), rss);
    close(fd);
    Bytes e = read_file(errs.file("err"));
    *err = text_of(e);
    return status;
}

TEST(MksfxRun, SignalsRemoveTheTemporaryFile) {
    TempDir dir;
    ASSERT_TRUE(sparse_file(dir.file("BIG.BIN"), 1ull << 30));  // packing takes seconds
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        pid_t pid = start_mksfx({"--target", "linux", "-t", "9", "PROG.EXE", "BIG.BIN"}, dir.path);
        // Wait for the temporary file, then interrupt.
        bool seen = false;
        for (int i = 0; i < 2000 && !seen; i++) {
            seen = names_in(dir.path).size() > 1;
            if (!seen) usleep(5000);
        }
        EXPECT_TRUE(seen);
        kill(pid, sig);
        EXPECT_EQ(finish(pid), 128 + sig) << sig;
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"BIG.BIN"}) << sig;
    }
}

TEST(MksfxRun, ProgressOnATerminalOnly) {
    TempDir dir;
    ASSERT_TRUE(sparse_file(dir.file("BIG.BIN"), 256ull << 20));
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = start_mksfx({"--target", "linux", "-t", "9", "PROG.EXE", "BIG.BIN"}, dir.path, slave);
    close(slave);
    std::string seen;
    while (pty_read(master, &seen, 20000)) {}
    close(master);
    EXPECT_EQ(finish(pid), 0);
    EXPECT_NE(seen.find("mksfx: packing "), std::string::npos) << seen;
    // Both parses read the file; the line counts the file once.
    EXPECT_NE(seen.find(" of 256.0 MiB ("), std::string::npos) << seen;
    EXPECT_NE(seen.find("MiB/s"), std::string::npos) << seen;
    // The line is cleared at the end.
    EXPECT_EQ(seen.back(), '\r') << seen;
}

// Name, packing type and packed size of each entry, from --list.
struct Listed {
    std::string name;
    int type;
    uint64_t packed;
};

std::vector<Listed> listed_entries(const std::string& program, const std::string& cwd) {
    RunResult r = run_command({mksfx_path(), "--list", program}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Listed> out;
    for (const ListedEntry& e : ::listed_entries(text_of(r.output))) out.push_back({e.name, e.type, e.packed});
    return out;
}

Bytes test_words(size_t n, unsigned seed) {
    static const char* w[] = {"the ", "archive ", "entry ", "holds ", "a ", "file ", "of ", "bytes ",
                              "and ", "its ", "name, ", "date ", "time\n", "packed ", "in ", "codes "};
    std::string s;
    while (s.size() < n) {
        seed = seed * 1103515245u + 12345u;
        s += w[(seed >> 16) % (sizeof w / sizeof w[0])];
    }
    s.resize(n);
    return bytes_of(s);
}

// Lines that come back, as in most text.
Bytes test_lines(size_t n, unsigned seed) {
    std::vector<std::string> pool;
    for (unsigned i = 0; i < 300; i++) pool.push_back(text_of(test_words(20 + (seed + i * 37) % 50, seed + i)) + "\n");
    std::string s;
    while (s.size() < n) {
        seed = seed * 1103515245u + 12345u;
        s += pool[(seed >> 16) % pool.size()];
    }
    s.resize(n);
    return bytes_of(s);
}

Bytes test_noise(size_t n, unsigned seed) {
    Bytes b(n);
    for (auto& x : b) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<unsigned char>(seed >> 20);
    }
    return b;
}

TEST(MksfxRun, MemoryDoesNotGrowWithTheInput) {
    TempDir dir;
    ASSERT_TRUE(sparse_file(dir.file("BIG.BIN"), 256ull << 20));
    struct Case { std::vector<std::string> args; } cases[] = {
        {{"--target", "linux", "-t", "2", "STORED.EXE", "BIG.BIN"}},
        {{"--list", "STORED.EXE"}},
        {{"--test", "STORED.EXE"}},
        {{"--target", "linux", "-t", "10", "PACKED.EXE", "BIG.BIN"}},
    };
    // A child's peak counts the memory of the process it was forked from, so
    // each run is set against a run that does nothing.
    long idle = 0;
    std::string err;
    ASSERT_EQ(run_for_memory({"--version"}, dir.path, &idle, &err), 0);
    for (const Case& c : cases) {
        long rss = 0;
        EXPECT_EQ(run_for_memory(c.args, dir.path, &rss, &err), 0) << c.args[0] << err;
        EXPECT_LT(rss - idle, 16 * 1024) << c.args[0] << " " << c.args.back();
        // Not a terminal: not a word on standard error.
        EXPECT_EQ(err, "") << c.args[0];
    }
}

TEST(MksfxRun, MemoryDoesNotGrowWithTheFilesInFlight) {
    // Every packing of 40 files of 8 MiB on 8 jobs: 16 files in flight, 8
    // candidates running, each with its own tables and buffers; the peak
    // is the same for 10 files as for 40.
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++) {
        names.push_back("F" + std::to_string(i) + ".BIN");
        ASSERT_TRUE(sparse_file(dir.file(names.back()), 8ull << 20));
    }
    long idle = 0, rss[2] = {0, 0};
    std::string err;
    ASSERT_EQ(run_for_memory({"--version"}, dir.path, &idle, &err), 0);
    for (int k = 0; k < 2; k++) {
        std::vector<std::string> args = {"--target", "linux", "-B", "-j", "8", "P.EXE"};
        args.insert(args.end(), names.begin(), names.begin() + (k == 0 ? 10 : 40));
        EXPECT_EQ(run_for_memory(args, dir.path, &rss[k], &err), 0) << err;
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: the peak says nothing here";
#endif
    for (int k = 0; k < 2; k++) EXPECT_LT(rss[k] - idle, 48 * 1024) << k;
    EXPECT_LT(rss[1] - rss[0], 4 * 1024);
}

TEST(MksfxRun, TheProgramFileDoesNotDependOnTheJobs) {
    // More files than any number of jobs keeps in flight, of every kind:
    // text large enough for type 10 to reuse its slots, noise (stored),
    // empty, one byte, runs, and many small ones.
    TempDir src;
    std::vector<std::string> files = {"BIG.TXT", "NOISE.BIN", "EMPTY.TXT", "ONE.TXT", "RUNS.DAT"};
    write_file(src.file("BIG.TXT"), test_words(1200000, 1));
    write_file(src.file("NOISE.BIN"), test_noise(70000, 2));
    write_file(src.file("EMPTY.TXT"), Bytes());
    write_file(src.file("ONE.TXT"), bytes_of("x"));
    write_file(src.file("RUNS.DAT"), Bytes(30000, 0x90) + Bytes(5000, 'a') + test_noise(100, 3));
    for (int i = 0; i < 20; i++) {
        files.push_back("S" + std::to_string(i) + ".TXT");
        write_file(src.file(files.back()), test_words(100 + 3000 * static_cast<size_t>(i), 10 + i));
    }
    for (auto& f : files) f = src.file(f);
    const std::vector<std::vector<std::string>> modes = {{}, {"-B"}, {"-t", "9"}, {"--greedy"}, {"-t", "2"}};
    for (const auto& mode : modes) {
        Bytes first;
        for (const char* jobs : {"1", "2", "8"}) {
            TempDir out;
            std::vector<std::string> args = {"--target", "linux", "--date", "2001-02-03 04:05:06", "-j", jobs};
            args.insert(args.end(), mode.begin(), mode.end());
            args.push_back("P.EXE");
            args.insert(args.end(), files.begin(), files.end());
            std::string err;
            ASSERT_EQ(run_mksfx(args, out.path, &err), 0) << err;
            Bytes made = read_file(out.file("P.EXE"));
            if (first.empty()) {
                first = made;
                RunResult t = run_command({mksfx_path(), "--test", "P.EXE"}, out.path);
                EXPECT_EQ(t.status, 0) << text_of(t.output);
                EXPECT_EQ(listed_entries("P.EXE", out.path).size(), files.size());
            }
            EXPECT_TRUE(made == first) << "-j " << jobs << (mode.empty() ? "" : " " + mode[0]);
        }
    }
}

TEST(MksfxRun, AFileOfManyBlocksIsPackedAsInMemory) {
    // Files of several blocks are read, their CRC taken and run-length
    // encoded on a thread of their own, block by block; each entry's data is
    // the encoders' stream of the file in memory with its parse and type, its
    // CRC the file's: text whose end falls within a block, text of whole
    // blocks exactly, runs across the blocks' ends, noise (stored).
    TempDir dir;
    struct File { const char* name; Bytes data; } files[] = {
        {"TEXT.TXT", test_lines(700001, 11)},
        {"WHOLE.TXT", test_words(8 << 16, 12)},
        {"RUNS.DAT", Bytes(65535, 'a') + Bytes(3, 0x90) + Bytes(200000, 0) + test_words(100000, 13) + Bytes(65537, 'b')},
        {"NOISE.BIN", test_noise(300000, 14)},
    };
    std::vector<std::string> names;
    for (const File& f : files) {
        write_file(dir.file(f.name), f.data);
        names.push_back(f.name);
    }
    const std::vector<std::vector<std::string>> modes = {{"-j", "1"}, {"-j", "3", "-B"}, {"-j", "2", "-t", "9", "--greedy"}};
    for (const auto& mode : modes) {
        std::vector<std::string> args = {"--target", "none"};
        args.insert(args.end(), mode.begin(), mode.end());
        args.push_back("P.ARC");
        args.insert(args.end(), names.begin(), names.end());
        std::string err;
        ASSERT_EQ(run_mksfx(args, dir.path, &err), 0) << err;
        Bytes arc = read_file(dir.file("P.ARC"));
        size_t at = 0;
        for (const File& f : files) {
            ASSERT_LE(at + ARC_HEADER_SIZE, arc.size()) << f.name;
            ArcHeader h;
            arc_parse_header(&h, arc.data() + at);
            at += arc_header_size(h.packing_type);
            ASSERT_LE(at + h.compressed_size, arc.size()) << f.name;
            Bytes data(arc.begin() + at, arc.begin() + at + h.compressed_size);
            at += h.compressed_size;
            EXPECT_EQ(h.crc, crc16_of(f.data)) << f.name << " " << mode.back();
            if (h.packing_type == 2) {
                EXPECT_TRUE(data == f.data) << f.name << " " << mode.back();
                continue;
            }
            EXPECT_TRUE(data == pack_data(h.packing_type, f.data, 12, PACK_GREEDY) ||
                        data == pack_data(h.packing_type, f.data, 12, PACK_AHEAD))
                << f.name << " type " << int(h.packing_type) << " " << mode.back();
        }
    }
}

TEST(MksfxRun, TheLookAheadNeverKeepsTheLargerPacking) {
    // For each LZW type a file on which the look-ahead alone comes out
    // larger than the greedy parse: mksfx keeps the greedy packing there,
    // and the look-ahead's where it is smaller (text).
    struct Fixture { int type; const char* data; } fixtures[] = {
        {8, "aaabbabbbabbbbaabaaaaabbbaabababaabaabbba"},
        {9, "abbbaababbbbbabbbbabbaaaabbbb"},
        {10, "bbbaaabbabbabbbaaababaa"},
    };
    TempDir dir;
    std::vector<std::string> names = {"F8.TXT", "F9.TXT", "F10.TXT", "TEXT.TXT", "MIXED.DAT"};
    for (const Fixture& f : fixtures) {
        Bytes b = bytes_of(f.data);
        ASSERT_GT(pack_data(f.type, b, 12, PACK_AHEAD).size(), pack_data(f.type, b, 12, PACK_GREEDY).size())
            << "the fixture of type " << f.type << " no longer shows the look-ahead losing";
        write_file(dir.file("F" + std::to_string(f.type) + ".TXT"), b);
    }
    write_file(dir.file("TEXT.TXT"), test_lines(200000, 5));
    write_file(dir.file("MIXED.DAT"), test_noise(3000, 6) + test_words(50000, 7) + Bytes(3000, 0));
    for (int type : {8, 9, 10}) {
        std::vector<std::string> ahead = {"--target", "linux", "-t", std::to_string(type), "A.EXE"};
        std::vector<std::string> greedy = {"--target", "linux", "-t", std::to_string(type), "--greedy", "G.EXE"};
        ahead.insert(ahead.end(), names.begin(), names.end());
        greedy.insert(greedy.end(), names.begin(), names.end());
        ASSERT_EQ(run_mksfx(ahead, dir.path), 0);
        ASSERT_EQ(run_mksfx(greedy, dir.path), 0);
        std::vector<Listed> a = listed_entries("A.EXE", dir.path), g = listed_entries("G.EXE", dir.path);
        ASSERT_EQ(a.size(), names.size());
        ASSERT_EQ(g.size(), names.size());
        for (size_t i = 0; i < names.size(); i++) {
            EXPECT_LE(a[i].packed, g[i].packed) << "type " << type << ", " << a[i].name;
            EXPECT_EQ(a[i].type, g[i].type) << "type " << type << ", " << a[i].name;
        }
        EXPECT_EQ(a[type == 8 ? 0 : type == 9 ? 1 : 2].packed, g[type == 8 ? 0 : type == 9 ? 1 : 2].packed);
        EXPECT_LT(a[3].packed, g[3].packed) << "type " << type;
    }
}

TEST(MksfxRun, ExplicitDatesMakeIdenticalProgramFiles) {
    TempDir a, b;
    for (const TempDir* d : {&a, &b}) {
        write_file(d->file("ONE.TXT"), bytes_of("one\n"));
        write_file(d->file("TWO.TXT"), bytes_of("two two two two two two\n"));
    }
    struct timespec t[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, b.file("ONE.TXT").c_str(), t, 0);
    for (const TempDir* d : {&a, &b})
        ASSERT_EQ(run_mksfx({"--target", "linux", "--date", "2001-02-03 04:05:06", "P.EXE", "ONE.TXT", "TWO.TXT"},
                            d->path),
                  0);
    EXPECT_TRUE(read_file(a.file("P.EXE")) == read_file(b.file("P.EXE")));
    // The shipped program files carry the dates kept in the repository.
    std::string shipped = sfx_path().substr(0, sfx_path().find_last_of('/')) + "/linux/KELDORIN.EXE";
    RunResult r = run_command({mksfx_path(), "--list", shipped}, "/");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string listing = text_of(r.output);
    size_t dated = 0;
    for (size_t at = listing.find("2026-12-22  14:40:00"); at != std::string::npos;
         at = listing.find("2026-12-22  14:40:00", at + 1))
        dated++;
    EXPECT_EQ(dated, 4u) << listing;
}

TEST(MksfxRun, TargetsPickTheirImages) {
    TempDir dir;
    write_file(dir.file("A.TXT"), bytes_of("a\n"));
    std::string beside = mksfx_path().substr(0, mksfx_path().find_last_of('/'));
    // The default target is DOS.
    std::string err;
    int status = run_mksfx({"P.EXE", "A.TXT"}, dir.path, &err);
    if (access((beside + "/sfx-dos.exe").c_str(), F_OK) != 0) {
        EXPECT_EQ(status, 2);
        EXPECT_NE(err.find("no extractor image for target dos: sfx-dos.exe"), std::string::npos) << err;
        GTEST_SKIP() << "no sfx-dos.exe beside mksfx";
    }
    ASSERT_EQ(status, 0) << err;
    Bytes p = read_file(dir.file("P.EXE"));
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[0], 'M');
    EXPECT_EQ(p[1], 'Z');
    RunResult r = run_command({mksfx_path(), "--extract", "P.EXE", "-d", "out"}, dir.path);
    EXPECT_EQ(r.status, 0) << text_of(r.output) << r.err;
    EXPECT_TRUE(read_file(dir.file("out/A.TXT")) == bytes_of("a\n"));
}

// --archive takes the archive of a program file of any target as it is:
// a program file made for one target becomes one for another, its archive
// byte for byte the same. What the inspectors refuse is refused here too.
TEST(MksfxRun, ArchiveOfAProgramFileRetargets) {
    TempDir dir;
    write_file(dir.file("A.TXT"), bytes_of("first file\n"));
    write_file(dir.file("B.TXT"), Bytes(5000, 'b'));
    std::string beside = mksfx_path().substr(0, mksfx_path().find_last_of('/'));
    const char* const all[][2] = {{"dos", "sfx-dos.exe"}, {"linux", "sfx"}, {"windows", "sfx-win.exe"}};
    std::vector<std::pair<std::string, std::string>> targets;  // name, image
    for (const auto& t : all)
        if (file_exists_at(beside + "/" + t[1])) targets.push_back({t[0], beside + "/" + t[1]});
    for (const auto& from : targets) {
        ASSERT_EQ(run_mksfx({"--target", from.first, "SRC.EXE", "A.TXT", "B.TXT"}, dir.path), 0);
        Bytes source = read_file(dir.file("SRC.EXE"));
        size_t from_size = read_file(from.second).size();
        Bytes archive(source.begin() + static_cast<long>(from_size), source.end());
        std::string listed = text_of(mksfx_run({"--list", "SRC.EXE"}, dir.path).output);
        for (const auto& to : targets) {
            SCOPED_TRACE(from.first + " to " + to.first);
            unlink(dir.file("DST.EXE").c_str());
            std::string err;
            ASSERT_EQ(run_mksfx({"--target", to.first, "--archive", "SRC.EXE", "DST.EXE"}, dir.path, &err), 0) << err;
            Bytes made = read_file(dir.file("DST.EXE"));
            size_t to_size = read_file(to.second).size();
            ASSERT_EQ(made.size(), to_size + archive.size());
            EXPECT_TRUE(Bytes(made.begin() + static_cast<long>(to_size), made.end()) == archive);
            EXPECT_EQ(text_of(mksfx_run({"--list", "DST.EXE"}, dir.path).output), listed);
            if (to.first != "linux") continue;
            TempDir run;
            write_file(run.file("DST.EXE"), made);
            chmod(run.file("DST.EXE").c_str(), 0755);
            EXPECT_EQ(run_command({run.file("DST.EXE")}, run.path).status, 0);
            EXPECT_TRUE(read_file(run.file("B.TXT")) == Bytes(5000, 'b'));
        }
    }
    // A program file whose block points elsewhere than its image ends, and
    // an image that holds no archive.
    const Bytes shown = arc_stored_entry("README.TXT", bytes_of("read me\n")) + arc_end();
    const Bytes hidden = arc_stored_entry("EVIL.BAT", bytes_of("format c:\n")) + arc_end();
    HiddenProgram h = make_hidden_program(sfx_path(), "HID.EXE", shown, hidden, false);
    write_file(dir.file("HID.EXE"), h.bytes);
    write_file(dir.file("BARE.EXE"), read_file(sfx_path()));
    const struct { const char* file; const char* says; } refused[] = {
        {"HID.EXE", "HID.EXE: a Linux program file whose configuration block puts its archive at byte"},
        {"BARE.EXE", "BARE.EXE: a Linux program file, but an extractor image that was never configured"},
    };
    for (const auto& r : refused) {
        std::string err;
        EXPECT_EQ(run_mksfx({"--target", "linux", "--archive", r.file, "OUT.EXE"}, dir.path, &err), 2) << r.file;
        EXPECT_NE(err.find(r.says), std::string::npos) << err;
        EXPECT_FALSE(file_exists_at(dir.file("OUT.EXE")));
    }
}

#if defined(SFX_BUILD_DIR) && defined(SFX_CMAKE_COMMAND)
TEST(MksfxRun, InstalledTreeFindsItsImages) {
    TempDir prefix;
    RunResult r = run_command({SFX_CMAKE_COMMAND, "--install", SFX_BUILD_DIR, "--prefix", prefix.path}, "/");
    ASSERT_EQ(r.status, 0) << text_of(r.output) << r.err;
    for (const char* f : {"bin/mksfx", "libexec/sfx/sfx", "share/man/man1/mksfx.1", "share/man/man1/sfx.1"})
        EXPECT_TRUE(file_exists_at(prefix.file(f))) << f;
    if (file_exists_at(std::string(SFX_BUILD_DIR) + "/sfx-dos.exe"))
        EXPECT_TRUE(file_exists_at(prefix.file("libexec/sfx/sfx-dos.exe")));
    std::string page = text_of(read_file(prefix.file("share/man/man1/mksfx.1")));
    for (const char* option : {"\\-\\-extract", "\\-\\-target", "\\-\\-date", "\\-\\-test", "\\-\\-jobs", "\\-\\-greedy"})
        EXPECT_NE(page.find(option), std::string::npos) << option;
    // The installed mksfx finds the image through its own path.
    TempDir work;
    write_file(work.file("A.TXT"), bytes_of("installed\n"));
    r = run_command({prefix.file("bin/mksfx"), "--target", "linux", "P.EXE", "A.TXT"}, work.path);
    ASSERT_EQ(r.status, 0) << r.err;
    unlink(work.file("A.TXT").c_str());
    r = run_command({work.file("P.EXE")}, work.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(work.file("A.TXT")) == bytes_of("installed\n")) << text_of(r.output);
}
#endif

}  // namespace
