// Windows program files run under Wine, for the tests of the Windows image.
//
// Every run gets the same environment: the prefix of the test run (the
// ctest fixture made by tests/wine_prefix, named by SFX_WINEPREFIX; a test
// program started by hand makes one of its own in a temporary directory,
// about 4 s, and ends its wine server at exit), no debug output, no
// debugger (a crash then ends the run with a status other than 1), none of
// Wine's desktop and menu helpers, a fixed locale and the time zone asked
// for. Standard output and error go to files,
// never to pipes: Wine's helper processes inherit them and would keep a
// pipe open. The program is a file of the run's directory, started there by
// its name with no arguments, as a user would.
//
// What Wine 8 shows a Windows program of the Unix files, as measured:
// - a file without write permission has the read-only attribute, and can
//   still be opened for writing when the tests run as root;
// - a symbolic link is the file it points to (no reparse point); a
//   dangling one does not exist, and creating it fails;
// - names are UTF-8 on the Unix side; device names (CON, NUL.TXT, ...) are
//   devices, trailing dots and spaces are stripped, and `C:` is the
//   prefix's drive.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/hostile_cases.h"
#include "tests/target_cases.h"

// The Windows extractor image, or "" when the build made none.
std::string sfx_win_path();
// Whether wine can be found on PATH.
bool wine_available();

#define WINE_SKIP_UNLESS_READY()                                                      \
    do {                                                                              \
        if (!wine_available())                                                        \
            GTEST_SKIP() << "wine is not installed (scripts/setup installs it)";      \
        if (sfx_win_path().empty())                                                   \
            GTEST_SKIP() << "the build made no Windows image (x86_64-w64-mingw32-g++" \
                            " is not installed; scripts/setup installs it)";          \
    } while (0)

struct WineOptions {
    std::vector<std::string> args;  // behind the program on its command line
    std::string path;           // a Unix directory put on the Windows PATH (WINEPATH)
    Bytes input;                // standard input: a file holding these bytes
    bool close_stdin = false;   // no standard input at all
    std::string tz = "UTC";     // the time zone, as TZ names it
    long file_size_limit = -1;  // bytes a file may grow to, or -1
    int timeout_seconds = 20;   // then the run is killed: status -1
};

// Runs `program` (a file of `cwd`, a path from there, or a name found on
// the PATH given) under Wine in `cwd`; the exit status (0-255, or -1 when
// killed), standard output's bytes and standard error.
RunResult wine_run(const std::string& cwd, const std::string& program,
                   const WineOptions& options = WineOptions());

// The prefix of the runs, made first when this program has to have its own.
const std::string& wine_prefix();
// Sets the environment of a Wine run in this process, a child that is about
// to start wine; `wine_prefix` must have been called before the fork.
void wine_environment(const std::string& tz);

// A shared end-to-end case as a Windows program file runs it: PROG.EXE made
// from the Windows image (or `image`) with the case's archive, beside the case's files,
// with the keys typed ahead as their characters on standard input, as
// `run_linux_case` feeds them.
CaseResult run_windows_case(const TargetCase& c, const std::string& image = sfx_win_path());
// A row of the hostile table as the Windows extractor runs it under Wine,
// its program files made of `image`.
HostileResult run_windows_hostile(const HostileCase& c, const std::string& image = sfx_win_path());
