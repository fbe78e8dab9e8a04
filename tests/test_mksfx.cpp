// Whole runs of mksfx: signals on the way (the temporary file goes, the
// status says the signal), progress on a terminal and silence elsewhere,
// memory that does not grow with the input, program files that two checkouts
// build alike, the targets' images, and the installed tree.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>

#include <gtest/gtest.h>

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
        std::vector<std::string> keep = {mksfx_path()};
        keep.insert(keep.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : keep) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Exit status (or 128 + signal) and peak memory in KiB.
int finish(pid_t pid, long* max_rss_kib = nullptr) {
    int status;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    if (max_rss_kib) *max_rss_kib = ru.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        char buf[4096];
        ssize_t k = read(master, buf, sizeof buf);
        if (k <= 0) break;
        seen.append(buf, static_cast<size_t>(k));
    }
    close(master);
    EXPECT_EQ(finish(pid), 0);
    EXPECT_NE(seen.find("mksfx: packing "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" of 256.0 MiB ("), std::string::npos) << seen;
    EXPECT_NE(seen.find("MiB/s"), std::string::npos) << seen;
    // The line is cleared at the end.
    EXPECT_EQ(seen.back(), '\r') << seen;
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
    for (const char* option : {"\\-\\-extract", "\\-\\-target", "\\-\\-date", "\\-\\-test"})
        EXPECT_NE(page.find(option), std::string::npos) << option;
    // The installed mksfx finds the image through its own path.
    TempDir work;
    write_file(work.file("A.TXT"), bytes_of("installed\n"));
    r = run_command({prefix.file("bin/mksfx"), "--target", "linux", "P.EXE", "A.TXT"}, work.path);
    ASSERT_EQ(r.status, 0) << r.err;
    unlink(work.file("A.TXT").c_str());
    r = run_command({work.file("P.EXE")}, work.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(work.file("A.TXT")) == bytes_of("installed\n")) << text_of(r.output);
}
#endif

}  // namespace
