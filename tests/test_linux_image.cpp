// The Linux image on its own: a static program with no interpreter, no
// shared library and no dynamic section, as readelf sees it, that runs in
// an empty root (nothing but the program file: no C library, no zone
// files, no /dev), with /proc mounted and without, and takes TZ from its
// environment.
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "encode/pack.h"
#include "tests/harness.h"

namespace {

#ifndef SFX_IMAGE_ALONE
#define SKIP_UNLESS_ALONE() GTEST_SKIP() << "this build links the stub with the C library (sanitizers)"
#else
#define SKIP_UNLESS_ALONE() \
    do {                     \
    } while (0)
#endif

TEST(LinuxImage, NeedsNoInterpreterNorLibrary) {
    SKIP_UNLESS_ALONE();
    RunResult headers = run_command({"/usr/bin/readelf", "-lW", sfx_path()}, ".");
    if (headers.status == 127) GTEST_SKIP() << "no readelf here";
    std::string text = text_of(headers.output);
    EXPECT_NE(text.find("Elf file type is EXEC"), std::string::npos) << text;
    EXPECT_EQ(text.find("INTERP"), std::string::npos) << text;
    EXPECT_EQ(text.find("DYNAMIC"), std::string::npos) << text;
    // The image as linked has its sections still: none of them dynamic.
    for (const std::string& image : {sfx_path(), std::string(SFX_SECTIONS_BINARY)}) {
        RunResult dynamic = run_command({"/usr/bin/readelf", "-dW", image}, ".");
        EXPECT_NE(text_of(dynamic.output).find("There is no dynamic section in this file."), std::string::npos)
            << image << ": " << text_of(dynamic.output);
        EXPECT_EQ(text_of(dynamic.output).find("NEEDED"), std::string::npos) << image;
    }
    RunResult sections = run_command({"/usr/bin/readelf", "-SW", SFX_SECTIONS_BINARY}, ".");
    for (const char* name : {".interp", ".dynamic", ".dynsym", ".got", ".plt", ".rela"})
        EXPECT_EQ(text_of(sections.output).find(name), std::string::npos) << name;
}

const Bytes kText = bytes_of("The program file holds all it needs.\n");

// A program file GAME.EXE of a stored and a packed entry, in a directory
// that holds nothing else; the program runs as `command`, chrooted there,
// from its root, with an empty environment, and with /proc mounted when
// `proc`. Its log and status; status 77 when the root cannot be made.
RunResult run_in_empty_root(const TempDir& root, const std::string& place, bool proc) {
    Bytes packed = pack_data(10, kText, 12);
    Bytes archive = arc_stored_entry("STORED.TXT", kText, 0x5A21, 0x6C2F) +
                    arc_header(10, "PACKED.TXT", static_cast<uint32_t>(packed.size()), 0x5A21, 0x6C2F,
                               crc16_of(kText), static_cast<uint32_t>(kText.size())) + packed + arc_end();
    size_t slash = place.rfind('/');
    if (slash != std::string::npos) mkdir(root.file(place.substr(0, slash)).c_str(), 0755);
    write_file(root.file(place), make_program("GAME.EXE", archive));
    chmod(root.file(place).c_str(), 0755);
    int out[2];
    RunResult r;
    if (pipe(out) != 0) return {77, {}, "pipe"};
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        dup2(out[1], 1);
        if (proc) {
            // In a mount namespace of its own, which goes with the child.
            std::string at = root.file("proc");
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mkdir(at.c_str(), 0555) != 0 || mount("proc", at.c_str(), "proc", 0, nullptr) != 0)
                _exit(77);
        }
        if (chroot(root.path.c_str()) != 0 || chdir("/") != 0) _exit(77);
        std::string command = "/" + place;
        char* argv[] = {const_cast<char*>(command.c_str()), nullptr};
        char* envp[] = {nullptr};
        execve(argv[0], argv, envp);
        _exit(127);
    }
    close(out[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.output.insert(r.output.end(), buf, buf + n);
    close(out[0]);
    int status;
    waitpid(child, &status, 0);
    r.status = exit_status_of(status);
    return r;
}

// Without /proc the program opens itself by its configured name, in the
// directory it runs in; with /proc mounted it finds itself under any name.
// No zone file: the archive's times are UTC.
TEST(LinuxImage, RunsInAnEmptyRoot) {
    SKIP_UNLESS_ALONE();
    if (geteuid() != 0) GTEST_SKIP() << "chroot and mount need root; run the tests as root to see this one";
    struct Case { bool proc; std::string place; } cases[] = {{false, "GAME.EXE"}, {true, "bin/OTHER"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proc ? "with /proc" : "without /proc");
        TempDir root;
        RunResult r = run_in_empty_root(root, c.place, c.proc);
        if (r.status == 77) GTEST_SKIP() << "cannot make the empty root here (chroot, or mount for /proc)";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(text_of(r.output), "Extracting files from GAME.EXE\nExtracting STORED.TXT - finished.\n"
                                     "Extracting PACKED.TXT - finished.\n");
        for (const char* name : {"STORED.TXT", "PACKED.TXT"}) {
            EXPECT_EQ(read_file(root.file(name)), kText) << name;
            EXPECT_EQ(file_mtime(root.file(name)), 1735738410) << name;  // 2025-01-01 13:33:30 UTC
        }
    }
}

// The image reads TZ from the environment the kernel hands it.
TEST(LinuxImage, TakesTheZoneFromItsEnvironment) {
    TempDir dir;
    write_file(dir.file("GAME.EXE"), make_program("GAME.EXE", arc_stored_entry("A.TXT", kText, 0x5A21, 0x6C2F) + arc_end()));
    chmod(dir.file("GAME.EXE").c_str(), 0755);
    for (const char* tz : {"Asia/Kolkata", "<-03>3"}) {
        RunResult r = run_command({"/usr/bin/env", std::string("TZ=") + tz, dir.file("GAME.EXE"), "-o"}, dir.path);
        EXPECT_EQ(r.status, 0) << tz;
        EXPECT_EQ(file_mtime(dir.file("A.TXT")), tz[0] == 'A' ? 1735738410 - 19800 : 1735738410 + 10800) << tz;
    }
}

}  // namespace
