// The hostile table (tests/hostile_cases.h) on Linux, through mksfx
// --extract and, in one DOSBox start, under DOS; the Windows runs are in
// test_windows.cpp.
#include <gtest/gtest.h>

#include "tests/dosbox.h"
#include "tests/hostile_cases.h"

namespace {

TEST(Hostile, LinuxDoesWhatEachRowSays) {
    for (const HostileCase& c : hostile_cases()) {
        if (!(c.targets & ON_LINUX)) continue;
        SCOPED_TRACE(c.name);
        hostile_expect(c, ON_LINUX, run_linux_hostile(c), false);
    }
}

// A program file for every system started from each shell: its Linux
// part does what the Linux program file does, with the same standard
// error (the shell adds nothing), and the copy of the image is gone
// afterwards.
TEST(Hostile, CombinedFileFromEachShellDoesWhatEachRowSays) {
    for (const std::vector<std::string>& shell : test_shells()) {
        SCOPED_TRACE(shell[0]);
        TempDir tmp;
        for (const HostileCase& c : hostile_cases()) {
            if (!(c.targets & ON_LINUX) || !hostile_row_fits(c, kAllTargets)) continue;
            SCOPED_TRACE(c.name);
            HostileResult r = run_linux_hostile(c, kAllTargets, shell_command(shell, tmp.path));
            hostile_expect(c, ON_LINUX, r, false);
            EXPECT_EQ(r.errors, run_linux_hostile(c).errors);
            EXPECT_TRUE(names_in(tmp.path).empty());
        }
    }
}

// The rows that say what mksfx --extract must do, and --list where they
// name the entries: the inspectors reach what the extractor reaches.
TEST(Hostile, ExtractDoesWhatEachRowSays) {
    int rows = 0;
    for (const HostileCase& c : hostile_cases()) {
        if (c.unpack.status < 0) continue;
        SCOPED_TRACE(c.name);
        hostile_expect_unpack(c, run_unpack_hostile(c));
        rows++;
    }
    EXPECT_EQ(rows, 28);
}

// The same rows through a program file for every system, and one for DOS
// and Windows, where the row fits such a file and says the same of every
// target: the inspectors read it as they read the Linux program file.
TEST(Hostile, ExtractOfCombinedFileDoesWhatEachRowSays) {
    if (sfx_dos_path().empty() || !file_exists_at(std::string(SFX_BUILD_DIR) + "/sfx-win.exe"))
        GTEST_SKIP() << "the build made no DOS or no Windows image";
    for (const char* image : {kAllTargets, "--target=dos,windows"}) {
        SCOPED_TRACE(image);
        int rows = 0;
        for (const HostileCase& c : hostile_cases()) {
            if (c.unpack.status < 0 || !hostile_row_fits(c, image) || !c.differs.empty()) continue;
            SCOPED_TRACE(c.name);
            hostile_expect_unpack(c, run_unpack_hostile(c, image));
            rows++;
        }
        EXPECT_EQ(rows, 24);
    }
}

std::string dos_words(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    return line;
}

std::string dos_backslashes(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// The rows for DOS in one DOSBox start, their program files made of `image`.
void expect_dos_rows(const std::string& image) {
    std::vector<const HostileCase*> rows;
    std::vector<DosCase> runs;
    for (const HostileCase& c : hostile_cases()) {
        if (!(c.targets & ON_DOS) || !hostile_row_fits(c, image)) continue;
        DosCase d;
        d.name = "H" + std::to_string(100 + runs.size());
        d.files = c.before;
        for (const HostileProgram& p : c.programs) d.files[p.place] = hostile_program_bytes(p, image);
        d.program = c.programs[0].place;
        d.read_only = c.read_only;
        d.dirs = c.dirs;
        d.cwd = c.cwd;
        d.path = c.path;
        d.command = dos_backslashes(c.command);
        d.args = dos_words(c.args);
        d.keys = c.keys;
        d.errors = !hostile_outcome(c, ON_DOS).error.empty();
        // A spare key, should a question come that the row does not expect.
        d.keys.push_back(dos_fkey(10));
        rows.push_back(&c);
        runs.push_back(d);
    }
    std::vector<DosResult> results = dos_run_cases(runs);
    for (size_t i = 0; i < rows.size(); i++) {
        const HostileCase& c = *rows[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(results[i].ran) << results[i].why;
        HostileResult r;
        r.run = {results[i].status, results[i].console, results[i].files};
        r.programs_kept = true;
        r.errors_seen = runs[i].errors;
        r.errors = text_of(results[i].errors);
        for (const HostileProgram& p : c.programs) {
            if (r.run.files[p.place] != runs[i].files[p.place]) r.programs_kept = false;
            r.run.files.erase(p.place);
        }
        hostile_expect(c, ON_DOS, r, true);
    }
}

TEST(Hostile, DosDoesWhatEachRowSays) {
    DOS_SKIP_WITHOUT_DOSBOX();
    if (sfx_dos_path().empty()) GTEST_SKIP() << "the build made no DOS image";
    expect_dos_rows(sfx_dos_path());
}

TEST(Hostile, CombinedFileUnderDosDoesWhatEachRowSays) {
    DOS_SKIP_WITHOUT_DOSBOX();
    if (sfx_dos_path().empty()) GTEST_SKIP() << "the build made no DOS image";
    expect_dos_rows(kAllTargets);
}

}  // namespace
