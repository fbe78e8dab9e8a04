// DOS programs run under DOSBox, headless, for the tests of DOS program
// files. dos_run_cases runs a table of cases in one DOSBox start (a start
// costs well under a second; a case adds a few milliseconds): each case gets
// a directory of its own with the files it names, the keys it types ahead
// go into the BIOS keyboard buffer (KEYS.COM), its program runs there with
// no arguments and standard output redirected to a file, and its exit
// status, console bytes and the files left in its directory come back.
//
// How DOSBox (Debian's 0.74-3) shows the host's files to a DOS program, as
// measured with INT 21h:
// - 4300h (get attributes) never reports read-only or hidden: a file gives
//   20h (archive), a subdirectory 30h. 4301h (set attributes) succeeds and
//   changes nothing, so a case cannot have a hidden file.
// - A file of host mode 0444 (DosCase::read_only) cannot be opened for
//   writing (3D01h/3D02h fail, error 5) nor created over (3Ch fails,
//   error 2), but only when DOSBox does not run as root; it can still be
//   deleted (41h) where its directory is writable. In a directory of host
//   mode 0555 (DosCase::read_only_dir) nothing can be created or deleted
//   (error 2). So the harness runs DOSBox as user and group 65534 (nobody)
//   when the tests run as root, with the whole tree handed to that user.
// - 5701h (set a file's date and time) succeeds and changes nothing: the
//   host file keeps the time it was last written.
//
// Names: a case's files, subdirectories and program are 8.3 names in upper
// case (A-Z, 0-9, '_', '-'), a file's perhaps behind one subdirectory
// ("SUB/NAME"), and come back under the names given. A file the DOS
// program creates appears on the host under its name in upper case (DOS
// upper-cases every name); one it overwrites keeps its host name.
#pragma once

#include <stdint.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/harness.h"

struct DosCase {
    std::string name;                    // the case's directory, e.g. "C001"
    std::map<std::string, Bytes> files;  // placed in it before the run ("NAME" or "SUB/NAME")
    std::string program;                 // one of `files`, a .COM or .EXE, e.g. "PROG.EXE"
    std::vector<uint16_t> keys;          // typed ahead, at most 15 (dos_key, dos_fkey)
    std::vector<std::string> read_only;  // of `files`: host mode 0444
    std::vector<std::string> dirs;       // empty subdirectories made in it
    bool read_only_dir = false;          // the directory itself host mode 0555
    std::string cwd;                     // a subdirectory to run in; "" the case's own
    std::string command;                 // what the batch line starts ("..\\PKG\\PKG.EXE",
                                         // "PKG.EXE" on `path`); "" the program, by its
                                         // full path
    std::string args;                    // put behind it on the line, e.g. "/L /D OUT"
    std::string path;                    // a subdirectory put on PATH for the run
    bool errors = false;                 // keep standard error too (ERR.COM)
};

struct DosResult {
    bool ran = false;                    // the case ran to its end
    std::string why;                     // when it did not: what happened
    int status = -1;                     // exit status, 0-255
    Bytes console;                       // standard output, byte for byte (CR LF)
    Bytes errors;                        // standard error, where the case kept it
    std::map<std::string, Bytes> files;  // regular files in its directory and its
                                         // subdirectories ("SUB/NAME", "A/B/NAME")
                                         // afterwards
};

struct DosOptions {
    // DOSBox is killed after this, and the cases not finished by then are
    // reported as not run. A program waiting for a key that was not typed
    // waits until then, and the cases after it in the same start do not
    // run: a case that expects no question can type a spare key, which the
    // next case's KEYS.COM clears away if it stays unread.
    int timeout_seconds = 30;
};

// One DOSBox start for all cases; one result per case, in the same order.
// A case that cannot be laid out (a bad name, the program not among its
// files, too many keys) is a fault of the test: it throws.
std::vector<DosResult> dos_run_cases(const std::vector<DosCase>& cases,
                                     const DosOptions& options = DosOptions());

// Whether dosbox can be found on PATH.
bool dos_available();

#define DOS_SKIP_WITHOUT_DOSBOX()                                                  \
    do {                                                                           \
        if (!dos_available())                                                      \
            GTEST_SKIP() << "dosbox is not installed (scripts/setup installs it)"; \
    } while (0)

// Key words as INT 16h function 00h returns them (US layout): scan code
// << 8 | character. dos_key takes a letter, a digit, ' ', '\r' (Enter) or
// '\x1b' (Esc); any other character goes with scan code 0. dos_fkey(n) is
// F1-F10: character 0, scan code in AH. Any word can be typed; function
// 00h returns each as typed except the enhanced keyboard's, as a BIOS
// does: a scan code above 84h, or character F0h with a scan code, is
// dropped; character E0h with a scan code becomes 0 (48E0h gives 4800h);
// scan code E0h becomes 35h, or 1Ch with CR or LF (E00Dh gives 1C0Dh).
uint16_t dos_key(char c);
uint16_t dos_fkey(int n);

// KEYS.COM, the harness's own test program PROBE.COM, SPY.COM, which runs
// PROG.EXE and records the dates and times it sets, and ERR.COM, which runs
// a program with its standard error in a file (tests/dos/).
std::string dos_keys_com_path();
std::string dos_probe_com_path();
std::string dos_spy_com_path();
std::string dos_err_com_path();
