// A program file for several systems (mksfx --target all, dos,windows):
// its parts where builder/combined.h puts them and combined_locate finds
// them, images that do not fit refused before anything is written, the
// --target sets, an existing one replaced and read, and the Linux
// part's shell prologue: where it writes the image when TMPDIR cannot take
// it, what it says when no place can, a link where it would make its
// directory, an interrupted run, a shell that reads something else than
// the file, and the image finding the program file by SFX_PROGRAM. Its
// runs under DOS, under Windows and from each shell, against the
// single-target files, are with the shared cases and the hostile table
// (test_targets.cpp, test_hostile.cpp, test_windows.cpp).
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "builder/combined.h"
#include "tests/harness.h"

namespace {

bool locate(const Bytes& program, CombinedLayout* layout) {
    MemoryFile f = {&program, false};
    return combined_locate(memory_read, &f, program.size(), layout);
}

const Bytes kArchive = arc_stored_entry("A.TXT", bytes_of("alpha\n")) + arc_stored_entry("B.TXT", bytes_of("beta\n")) +
                       arc_end();

// The image's bytes from `from` on lie at the part's start, the padding
// behind them is zero; the block holds the archive's offset and the name;
// bytes the layout changes (`changed`, in the image) are left out.
void expect_part(const Bytes& program, const CombinedPart& part, const Bytes& image, size_t from,
                 const CombinedLayout& l, std::vector<std::pair<size_t, size_t>> changed) {
    size_t block = part.block_at - part.at + from;
    changed.push_back({block, block + 17});
    size_t n = image.size() - from;
    ASSERT_LE(n, part.size);
    for (size_t i = 0; i < part.size; i++) {
        size_t in_image = i + from;
        bool skip = false;
        for (const auto& c : changed) skip |= in_image >= c.first && in_image < c.second;
        if (skip) continue;
        ASSERT_EQ(program[part.at + i], i < n ? image[in_image] : 0) << "at " << part.at + i;
    }
    EXPECT_EQ(bytes_le32(program, part.block_at), l.archive_at);
    EXPECT_EQ(memcmp(&program[part.block_at + 4], "SETUP.EXE", 10), 0);
}

TEST(Combined, PartsLieWhereTheLayoutSays) {
    SKIP_WITHOUT_DOS_AND_WINDOWS();
    Bytes dos = read_file(built_file("sfx-dos.exe")), win = read_file(built_file("sfx-win.exe")),
          lin = read_file(sfx_path());
    for (bool all : {true, false}) {
        SCOPED_TRACE(all ? "all" : "dos,windows");
        Bytes program = make_program_from(all ? "--target=all" : "--target=dos,windows", "SETUP.EXE", kArchive);
        EXPECT_EQ(make_program_from(all ? "--target=all" : "--target=dos,windows", "SETUP.EXE", kArchive), program);
        CombinedLayout l;
        ASSERT_TRUE(locate(program, &l));
        EXPECT_EQ(l.targets, all ? COMBINED_ALL : COMBINED_DOS_WINDOWS);
        ASSERT_EQ(l.parts.size(), all ? 3u : 2u);
        EXPECT_EQ(Bytes(program.begin() + static_cast<long>(l.archive_at), program.end()), kArchive);
        // At most 1 KB besides the images and the archive.
        EXPECT_LE(l.archive_at, dos.size() + win.size() + (all ? lin.size() : 0) + 1024);
        for (const CombinedPart& p : l.parts) EXPECT_EQ(p.at % 512, 0u);

        // The MZ header: the DOS image's fields, 64 paragraphs of header.
        uint32_t dos_header = bytes_le16(dos, 8) * 16, module = static_cast<uint32_t>(dos.size()) - dos_header;
        EXPECT_EQ(program[0], 'M');
        EXPECT_EQ(program[1], 'Z');
        if (all) {
            EXPECT_EQ(std::string(program.begin(), program.begin() + 5), "MZ=\n#");
            EXPECT_EQ(bytes_le16(program, 2), 2621u);
            EXPECT_EQ(bytes_le16(program, 4), 35u);
            EXPECT_GE(34 * 512 + 61 - 1024, static_cast<int>(module)) << "every reading of e_cp covers the module";
        } else {
            uint32_t end = 1024 + module;
            EXPECT_EQ(bytes_le16(program, 2), end % 512);
            EXPECT_EQ(bytes_le16(program, 4), (end + 511) / 512);
        }
        EXPECT_EQ(bytes_le16(program, 6), 0u);
        EXPECT_EQ(bytes_le16(program, 8), 64u);
        for (size_t at : {10, 12, 14, 16, 20, 22}) EXPECT_EQ(bytes_le16(program, at), bytes_le16(dos, at)) << at;
        expect_part(program, l.parts[0], dos, dos_header, l, {});

        // The PE headers at e_lfanew, every section's raw data moved by one
        // amount.
        EXPECT_EQ(bytes_le32(program, 0x3C), l.pe_at);
        uint32_t pe = bytes_le32(win, 0x3C), sections = bytes_le16(win, pe + 6);
        uint32_t table = pe + 24 + bytes_le16(win, pe + 20), length = table - pe + 40 * sections;
        EXPECT_LE(l.pe_at + length, 1024u);
        uint64_t moved = l.parts[1].at - 1024;
        for (uint32_t s = 0; s < sections; s++) {
            uint32_t at = table + 40 * s + 20, size = bytes_le32(win, at - 4);
            uint32_t there = bytes_le32(program, l.pe_at + (at - pe));
            EXPECT_EQ(there, size ? bytes_le32(win, at) + moved : bytes_le32(win, at)) << "section " << s;
        }
        for (uint32_t i = 0; i < length; i++) {
            uint32_t in_table = pe + i >= table ? (pe + i - table) % 40 : 0;
            if (pe + i >= table && in_table >= 20 && in_table < 24) continue;
            ASSERT_EQ(program[l.pe_at + i], win[pe + i]) << "header byte " << i;
        }
        expect_part(program, l.parts[1], win, 1024, l, {});

        if (!all) continue;
        const CombinedPart& linux_part = l.parts[2];
        EXPECT_EQ(bytes_le32(program, linux_part.at + 12), linux_part.at) << "the image's place, in its identification";
        expect_part(program, linux_part, lin, 0, l, {{12, 16}});
        // The prologue copies exactly that part in blocks of 512.
        std::string text(program.begin(), program.begin() + l.pe_at);
        EXPECT_NE(text.find(" bs=512 skip=" + std::to_string(linux_part.at / 512) +
                            " count=" + std::to_string(linux_part.size / 512) + "&&"),
                  std::string::npos);
    }
}

// A copy of an image, changed.
struct Misfit {
    const char* what;
    int image;  // 0 DOS, 1 Windows, 2 Linux
    std::function<void(Bytes*)> change;
    bool dos_windows_too;  // refused without the Linux part as well
    const char* says;
};

uint32_t optional_at(const Bytes& w) {
    return bytes_le32(w, 0x3C) + 24;
}

TEST(Combined, ImagesThatDoNotFitAreRefused) {
    SKIP_WITHOUT_DOS_AND_WINDOWS();
    const std::vector<std::string> paths = {built_file("sfx-dos.exe"), built_file("sfx-win.exe"), sfx_path()};
    const Misfit misfits[] = {
        {"as it is", 0, [](Bytes*) {}, false, ""},
        {"DOS relocations", 0, [](Bytes* b) { (*b)[6] = 1; }, true, "it has relocations"},
        {"a line end in the DOS stack pointer", 0, [](Bytes* b) { (*b)[16] = '\n'; }, false,
         "byte 16 of its header is a line end"},
        {"a DOS load module past what e_cp 35 covers", 0,
         [](Bytes* b) {
             b->resize(b->size() + 1000, 0);
             (*b)[2] = static_cast<unsigned char>(b->size() % 512);
             (*b)[3] = static_cast<unsigned char>((b->size() % 512) >> 8);
             (*b)[4] = static_cast<unsigned char>((b->size() + 511) / 512);
         },
         false, "bytes is more than the 16445 that every reading"},
        {"Windows headers of 512 bytes", 1, [](Bytes* b) { bytes_put32(b, optional_at(*b) + 60, 0x200); }, true,
         "its headers take 512 bytes"},
        {"Windows file alignment 4096", 1, [](Bytes* b) { bytes_put32(b, optional_at(*b) + 36, 0x1000); }, true,
         "its file alignment is 4096"},
        {"Windows section alignment 512", 1, [](Bytes* b) { bytes_put32(b, optional_at(*b) + 32, 0x200); }, true,
         "its section alignment of 512 is less than a page"},
        {"a Windows symbol table", 1, [](Bytes* b) { bytes_put32(b, bytes_le32(*b, 0x3C) + 12, 0x7000); }, true,
         "a symbol table"},
        {"a Windows certificate table", 1, [](Bytes* b) { bytes_put32(b, optional_at(*b) + 112 + 8 * 4 + 4, 8); }, true,
         "a certificate table"},
        {"a Windows debug directory", 1, [](Bytes* b) { bytes_put32(b, optional_at(*b) + 112 + 8 * 6 + 4, 28); }, true,
         "a debug directory"},
        {"an ELF identification with padding in use", 2, [](Bytes* b) { (*b)[12] = 1; }, false,
         "bytes 12 to 15 of its ELF identification"},
        {"the Linux image for DOS", 0, [](Bytes* b) { *b = read_file(sfx_path()); }, true,
         "not the dos extractor image"},
    };
    TempDir dir;
    for (const Misfit& m : misfits) {
        SCOPED_TRACE(m.what);
        std::vector<std::string> given = paths;
        Bytes image = read_file(paths[m.image]);
        m.change(&image);
        given[m.image] = dir.file("IMAGE");
        write_file(given[m.image], image);
        for (CombinedTargets t : {COMBINED_ALL, COMBINED_DOS_WINDOWS}) {
            if (t == COMBINED_DOS_WINDOWS && m.image == 2) continue;
            CombinedImages images;
            std::string problem = combined_open_images(t, given, &images);
            if (!*m.says || (t == COMBINED_DOS_WINDOWS && !m.dos_windows_too)) {
                EXPECT_EQ(problem, "") << t;
                continue;
            }
            EXPECT_EQ(problem.compare(0, given[m.image].size() + 2, given[m.image] + ": "), 0) << problem;
            EXPECT_NE(problem.find(m.says), std::string::npos) << problem;
            // An image of the layout's kind that does not fit says so; one of
            // another kind says that alone.
            bool of_its_kind = std::string(m.says).compare(0, 8, "not the ") != 0;
            EXPECT_EQ(problem.find("does not fit a program file for several systems") != std::string::npos,
                      of_its_kind)
                << problem;
        }
    }
}

TEST(Combined, TargetNamesASetOfImages) {
    SKIP_WITHOUT_DOS_AND_WINDOWS();
    TempDir dir;
    write_file(dir.file("A.TXT"), bytes_of("alpha\n"));
    // The program file P.EXE of that target, in a directory of its own.
    auto make = [&](const std::string& target, std::string* err) {
        mkdir(dir.file(target).c_str(), 0755);
        return run_mksfx({"-q", "--target", target, "--date", "2024-01-02 10:20:30", target + "/P.EXE", "A.TXT"},
                         dir.path, err);
    };
    auto made = [&](const std::string& target) { return read_file(dir.file(target + "/P.EXE")); };
    std::string err;
    for (const char* good : {"all", "dos,windows,linux", "linux,windows,dos", "dos,windows", "windows,dos"})
        ASSERT_EQ(make(good, &err), 0) << good << ": " << err;
    EXPECT_EQ(made("dos,windows,linux"), made("all"));
    EXPECT_EQ(made("linux,windows,dos"), made("all"));
    EXPECT_EQ(made("windows,dos"), made("dos,windows"));
    for (const char* bad : {"dos,linux", "windows,linux", "dos,dos,windows", "all,dos", "dos,windows,", "dos, windows"}) {
        EXPECT_EQ(make(bad, &err), 2) << bad;
        EXPECT_NE(err.find(std::string("target '") + bad + "' is not one of"), std::string::npos) << err;
        EXPECT_FALSE(file_exists_at(dir.file(std::string(bad) + "/P.EXE"))) << bad;
    }
    // Its own name is one DOS takes; its entries are names every extractor
    // creates (COM0 is a device to Windows alone).
    EXPECT_EQ(run_mksfx({"-q", "--target", "all", "LONG-NAME.EXE", "A.TXT"}, dir.path, &err), 2);
    EXPECT_FALSE(file_exists_at(dir.file("LONG-NAME.EXE")));
    write_file(dir.file("COM0"), bytes_of("port\n"));
    EXPECT_EQ(run_mksfx({"-q", "--target", "all", "X.EXE", "COM0"}, dir.path, &err), 2);
    EXPECT_NE(err.find("COM0"), std::string::npos) << err;
    EXPECT_EQ(run_mksfx({"-q", "--target", "linux", "L.EXE", "COM0"}, dir.path, &err), 0) << err;
}

// mksfx replaces one as a program file, saying what it held; its
// inspectors read it (test_combined_inspect.cpp), and say what it is.
TEST(Combined, AnExistingOneIsReplacedAndRead) {
    SKIP_WITHOUT_DOS_AND_WINDOWS();
    TempDir dir;
    write_file(dir.file("A.TXT"), bytes_of("alpha\n"));
    std::string err;
    ASSERT_EQ(run_mksfx({"--target", "all", "SETUP.EXE", "A.TXT"}, dir.path, &err), 0) << err;
    ASSERT_EQ(run_mksfx({"--target", "all", "SETUP.EXE", "A.TXT"}, dir.path, &err), 0) << err;
    EXPECT_NE(err.find("replacing SETUP.EXE, 1 entry"), std::string::npos) << err;
    for (const char* mode : {"--list", "--test", "--extract"}) {
        SCOPED_TRACE(mode);
        RunResult r = mksfx_run({mode, "SETUP.EXE", "-d", "out"}, dir.path);
        if (std::string(mode) != "--extract") r = mksfx_run({mode, "SETUP.EXE"}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(text_of(r.output).find("a program file for DOS, Windows and Linux\n"), 0u) << text_of(r.output);
    }
    EXPECT_EQ(read_file(dir.file("out/A.TXT")), bytes_of("alpha\n"));
}

// A fresh directory with a program file for every system in it.
struct Combined {
    TempDir dir;
    std::string program;
    Combined() : program(dir.file("PROG.EXE")) {
        write_file(program, make_program_from(kAllTargets, "PROG.EXE", kArchive));
        chmod(program.c_str(), 0755);
    }
};

const char kListing[] = "Testing files in PROG.EXE\nTesting A.TXT - finished.\nTesting B.TXT - finished.\n";
const char kNoPlace[] = "PROG.EXE: cannot write and run its Linux program in TMPDIR, XDG_RUNTIME_DIR or HOME\n";

// The places the prologue is given, and where the image must run from.
struct Places {
    const char* what;
    std::function<void(const std::string& top)> prepare;  // in a fresh directory
    std::string tmpdir, runtime, home;                      // under it, "" for none
    bool runs;
};

TEST(Combined, PrologueWritesTheImageWhereItCanRunIt) {
    Combined c;
    bool root = geteuid() == 0;
    bool namespaces = root && access("/usr/bin/unshare", X_OK) == 0;
    auto made = [](const std::string& top) {
        for (const char* d : {"tmp", "run", "home"}) mkdir((top + "/" + d).c_str(), 0777);
        write_file(top + "/file", bytes_of("not a directory"));
    };
    const Places rows[] = {
        {"TMPDIR", made, "tmp", "run", "home", true},
        {"TMPDIR not a directory", made, "file", "run", "home", true},
        {"TMPDIR missing", made, "none", "run", "home", true},
        {"TMPDIR and XDG_RUNTIME_DIR unusable", made, "file", "", "home", true},
        {"TMPDIR read-only (as the user nobody)",
         [&](const std::string& top) {
             made(top);
             chmod((top + "/tmp").c_str(), 0555);
         },
         "tmp", "run", "home", true},
        {"TMPDIR on a file system mounted noexec", made, "tmp", "run", "home", true},
        {"no place at all", made, "file", "", "file", false},
    };
    for (const Places& p : rows) {
        SCOPED_TRACE(p.what);
        TempDir top;
        chmod(top.path.c_str(), 0755);
        p.prepare(top.path);
        auto at = [&](const std::string& d) { return d.empty() ? std::string() : top.file(d); };
        std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + at(p.tmpdir), "XDG_RUNTIME_DIR=" + at(p.runtime),
                                         "HOME=" + at(p.home), "/bin/sh", c.program, "-t"};
        RunOptions o;
        if (strstr(p.what, "nobody")) {
            if (!root) GTEST_SKIP() << "not root: the read-only row runs as the user nobody";
            o.user = 65534;
            chmod(c.dir.path.c_str(), 0755);
            for (const char* d : {"run", "home"}) chown(top.file(d).c_str(), 65534, 65534);
        }
        if (strstr(p.what, "noexec")) {
            if (!namespaces) {
                std::cout << "skipped: " << p.what << " (needs root and unshare)\n";
                continue;
            }
            argv.insert(argv.begin(), {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                       "mount -t tmpfs -o noexec tmpfs \"$0\" && exec \"$@\"", top.file("tmp")});
        }
        RunResult r = run_with(argv, c.dir.path, o);
        if (r.status == 125) GTEST_SKIP() << "cannot run as the user nobody here";
        if (p.runs) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(text_of(r.output), kListing);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(text_of(r.output), "");
            EXPECT_EQ(r.err, kNoPlace);
        }
        for (const char* d : {"tmp", "run", "home"}) EXPECT_TRUE(names_in(top.file(d)).empty()) << d;
    }
}

// A link where the prologue would make its directory (it names it by the
// shell's process number, which `exec` keeps) is not followed, and what it
// points at is left alone.
TEST(Combined, PrologueFollowsNoLinkItDidNotMake) {
    Combined c;
    TempDir top;
    for (const char* d : {"tmp", "run", "victim"}) mkdir(top.file(d).c_str(), 0700);
    write_file(top.file("victim/KEEP"), bytes_of("kept\n"));
    RunResult r = run_command({"/usr/bin/env", "TMPDIR=" + top.file("tmp"), "XDG_RUNTIME_DIR=" + top.file("run"),
                               "/bin/sh", "-c", "ln -s \"$1\" \"$TMPDIR/sfx$$\" && exec /bin/sh \"$0\" -t", c.program,
                               top.file("victim")},
                              c.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text_of(r.output), kListing);
    EXPECT_EQ(names_in(top.file("victim")), std::vector<std::string>{"KEEP"});
    EXPECT_EQ(read_file(top.file("victim/KEEP")), bytes_of("kept\n"));
    EXPECT_EQ(names_in(top.file("tmp")).size(), 1u) << "the link stays";
    EXPECT_TRUE(names_in(top.file("run")).empty());
}

// Ctrl-C while the program waits for its question's key: the shell leaves
// with 128 + the signal's number, the copy of the image gone.
TEST(Combined, InterruptedRunLeavesNothing) {
    for (const std::vector<std::string>& shell : test_shells()) {
        SCOPED_TRACE(shell[0]);
        Combined c;
        write_file(c.dir.file("A.TXT"), bytes_of("kept\n"));
        TempDir tmp;
        std::vector<std::string> argv = shell_command(shell, tmp.path);
        argv.push_back(c.program);
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            if (chdir(c.dir.path.c_str()) != 0) _exit(126);
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(&a[0]);
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        std::string seen;
        char buf[256];
        ssize_t k;
        while (seen.find("Overwrite it? ") == std::string::npos && (k = read(out[0], buf, sizeof buf)) > 0)
            seen.append(buf, static_cast<size_t>(k));
        EXPECT_EQ(names_in(tmp.path).size(), 1u) << seen;
        kill(-pid, SIGINT);
        int status;
        waitpid(pid, &status, 0);
        close(in[1]);
        close(out[0]);
        EXPECT_EQ(exit_status_of(status), 128 + SIGINT);
        EXPECT_TRUE(names_in(tmp.path).empty());
        EXPECT_EQ(read_file(c.dir.file("A.TXT")), bytes_of("kept\n"));
    }
}

// A shell that reads the program file from standard input has its own
// name as $0: the prologue copies nothing from that file and runs nothing.
TEST(Combined, PrologueRunsNothingFromAnotherFile) {
    Combined c;
    TempDir tmp;
    RunResult r = run_command({"/usr/bin/env", "TMPDIR=" + tmp.path, "XDG_RUNTIME_DIR=", "HOME=" + tmp.path,
                               "/bin/dash"},
                              c.dir.path, read_file(c.program));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dash: cannot write and run its Linux program in TMPDIR, XDG_RUNTIME_DIR or HOME\n");
    EXPECT_TRUE(names_in(tmp.path).empty());
    EXPECT_EQ(names_in(c.dir.path), std::vector<std::string>{"PROG.EXE"});
}

// The Linux image cut out of the file reads the program file that
// SFX_PROGRAM names once that file holds its block at the image's place;
// otherwise, as without /proc, the configured name in the current
// directory.
TEST(Combined, TheImageReadsTheProgramFileSfxProgramNames) {
    Combined c;
    Bytes program = read_file(c.program);
    CombinedLayout l;
    ASSERT_TRUE(locate(program, &l));
    const CombinedPart& part = l.parts[2];
    TempDir run;
    std::string image = run.file("image");
    write_file(image, Bytes(program.begin() + static_cast<long>(part.at),
                            program.begin() + static_cast<long>(part.at + part.size)));
    chmod(image.c_str(), 0755);
    write_file(run.file("PLAIN.EXE"), make_program("PROG.EXE", kArchive));
    struct Row {
        const char* what;
        std::string named;  // SFX_PROGRAM, "" unset
        bool in_cwd;        // the program file under its configured name in the current directory
        int status;
    } rows[] = {
        {"the program file", c.program, false, 0},
        {"unset: /proc/self/exe is the image alone", "", false, 1},
        {"a Linux program file of the same name", run.file("PLAIN.EXE"), false, 1},
        {"missing, the program file in the current directory", run.file("NONE.EXE"), true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "SFX_PROGRAM"};
        if (!row.named.empty()) argv.push_back("SFX_PROGRAM=" + row.named);
        argv.insert(argv.end(), {image, "-l", "-q"});
        RunResult r = run_command(argv, row.in_cwd ? c.dir.path : run.path);
        EXPECT_EQ(r.status, row.status) << text_of(r.output);
        if (row.status == 0) EXPECT_EQ(listed_names(text_of(r.output)), (std::vector<std::string>{"A.TXT", "B.TXT"}));
        else EXPECT_EQ(text_of(r.output), "Could not open PROG.EXE\n");
    }
}

}  // namespace
