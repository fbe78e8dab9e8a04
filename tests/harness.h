// Test harness: temporary directories, files, program files made by the real
// builder, and runs of the real extractor in a directory of their own.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "decode/entry.h"
#include "driver/locate.h"

typedef std::vector<unsigned char> Bytes;

std::string sfx_path();
std::string mksfx_path();
// In a forked child: becomes mksfx with these arguments (status 127 if it
// cannot).
[[noreturn]] void exec_mksfx(const std::vector<std::string>& args);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

Bytes bytes_of(const std::string& s);
// A small linear congruential generator, so that a test's data are the
// same on every run: the next value (0 to 32767) from *state, and n bytes.
unsigned test_rand(uint32_t* state);
Bytes test_noise(size_t n, uint32_t* state);
std::string text_of(const Bytes& b);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> names_in(const std::string& dir);
// A file of `size` bytes that takes no room, so that limits can be met
// without writing gigabytes. Returns whether it was made.
bool sparse_file(const std::string& path, uint64_t size);
Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
bool file_exists_at(const std::string& path);

// A status from wait(): the exit status, or 128 + the signal.
int exit_status_of(int wait_status);
// One read of what a child on a pseudo-terminal wrote, appended to *seen;
// false once it has been quiet for quiet_ms or has closed its side.
bool pty_read(int master, std::string* seen, int quiet_ms);
// Waits for the child and reads what it left; returns exit_status_of it.
int pty_finish(int master, pid_t child, std::string* seen);

struct RunResult {
    int status;     // exit status, or 128 + signal
    Bytes output;   // everything written to standard output
    std::string err;
};

// Runs a command with standard output captured. `input` is fed to standard
// input through a pipe; with `close_stdin` standard input is closed instead.
RunResult run_command(const std::vector<std::string>& argv, const std::string& cwd,
                      const Bytes& input = Bytes(), bool close_stdin = false,
                      long file_size_limit = -1);

// How a run's standard output is set up, for the cases where the console
// cannot take what is written.
enum StdoutMode {
    STDOUT_CAPTURED,   // a pipe that is read to the end
    STDOUT_CLOSED,     // no descriptor 1 at all
    STDOUT_NO_READER,  // a pipe whose reading end is closed (EPIPE)
    STDOUT_FULL_PIPE,  // a full non-blocking pipe that nobody reads (EAGAIN)
};

struct RunOptions {
    Bytes input;
    bool close_stdin = false;
    long file_size_limit = -1;
    StdoutMode stdout_mode = STDOUT_CAPTURED;
    // Run as this user (and its group), e.g. 65534 "nobody"; -1 keeps ours.
    // A run that cannot switch ends with status 125.
    long user = -1;
};

RunResult run_with(const std::vector<std::string>& argv, const std::string& cwd,
                   const RunOptions& options);

// mksfx with these arguments, run in `cwd`: what it did, or its exit status.
RunResult mksfx_run(const std::vector<std::string>& args, const std::string& cwd,
                    const RunOptions& options = RunOptions());
int run_mksfx(const std::vector<std::string>& args, const std::string& cwd,
              std::string* err = nullptr);

// Program file bytes: the stub image configured by mksfx with `name`, with
// the given archive bytes appended; the Linux extractor's image, or the
// one given, which may also be a --target of several images (kAllTargets).
Bytes make_program(const std::string& name, const Bytes& archive);
Bytes make_program_from(const std::string& image, const std::string& name, const Bytes& archive);
// The images of a program file for every system, as make_program_from
// takes them.
const char kAllTargets[] = "--target=all";
// The POSIX shells here that such a file's Linux part is run from, each as
// the words that start it: bash, dash and busybox's sh, where installed.
std::vector<std::vector<std::string>> test_shells();
// The words that run a program file from `shell` as a command of its own
// (the shell finds it does not execute and runs it as a script), with the
// temporary directory `tmp`; the program file's path and arguments follow.
std::vector<std::string> shell_command(const std::vector<std::string>& shell, const std::string& tmp);
// The DOS extractor image, or "" when the build made none.
std::string sfx_dos_path();
// A file the build made, in the build directory.
std::string built_file(const std::string& name);
// Skips the test where the build made no DOS or no Windows image, which a
// program file for several systems needs.
#define SKIP_WITHOUT_DOS_AND_WINDOWS()                                                                \
    do {                                                                                              \
        if (!file_exists_at(built_file("sfx-dos.exe")) || !file_exists_at(built_file("sfx-win.exe"))) \
            GTEST_SKIP() << "the build made no DOS or no Windows image";                             \
    } while (0)

// Numbers stored low byte first, as every number of a program file.
uint32_t bytes_le16(const Bytes& b, size_t at);
uint32_t bytes_le32(const Bytes& b, size_t at);
void bytes_put32(Bytes* b, size_t at, uint64_t v);

// A program file in memory, read through the locator's callback as
// fileio_pread reads a file; a read outside the file is a fault of the
// locator, which checks every position first, and fails the test. With
// `fail` every read fails.
struct MemoryFile {
    const Bytes* bytes;
    bool fail;
};
long memory_read(void* context, uint64_t at, unsigned char* buf, uint32_t n);
int locate_in_memory(const Bytes& program, LocateInfo* info, bool fail = false);
// Every four bytes among the first `n` of the program file, read as a
// position, set to the largest values in turn: the locator reads nothing
// outside the file, and finds an archive only where the image ends.
void expect_fields_point_nowhere(const Bytes& program, size_t n);

// A program file that shows one archive and runs another: made by mksfx
// from `image` with the archive `shown`, `hidden` appended behind it, and
// the offset in its configuration block set to where `hidden` starts,
// which is what the extractor reads. With `headers_agree` the image's
// headers are made to end there too: the DOS header's length, the size of
// the Linux image's last section or the raw size of the Windows image's
// last section.
struct HiddenProgram {
    Bytes bytes;
    uint64_t image_size;  // where `shown` starts
    uint64_t hidden_at;   // where `hidden` starts
};
HiddenProgram make_hidden_program(const std::string& image, const std::string& name, const Bytes& shown,
                                  const Bytes& hidden, bool headers_agree);
// Where the configuration block of a program file starts: behind its
// signature.
size_t config_block_at(const Bytes& program);
// A decoy made in an image's data alone: the signature in front of its
// block at `block` no longer reads as one, and a signature and a block of
// their own, written over the usage text the image holds between `from`
// and `to`, point where the block pointed, at the `shown_size` bytes of the
// first archive; the real block, which the program reads, points behind
// them, at the second.
Bytes decoy_program(const Bytes& program, size_t block, size_t from, size_t to, uint32_t shown_size);

// An entry's line of the listing (driver/listing.h), as the extractor's -l
// and `mksfx --list` print it.
struct ListedEntry {
    uint64_t size, packed;
    int ratio, type;
    std::string date, time, crc;
    std::string name;  // with whatever follows it on the line (a note)
};
// The entry lines of a listing, in order: the heading, the rules, the
// totals and any other line left out.
std::vector<ListedEntry> listed_entries(const std::string& listing);
// The names of listed_entries, without what may follow them.
std::vector<std::string> listed_names(const std::string& listing);
// What the totals line says in the name's column ("2 entries"), or "" when
// the listing has none.
std::string listed_count(const std::string& listing);

// Raw archive building blocks, for damaged and hand-made archives.
Bytes arc_header(int packing_type, const std::string& name, uint32_t compressed_size,
                 uint16_t date, uint16_t time, uint16_t crc, uint32_t unpacked_size);
Bytes arc_stored_entry(const std::string& name, const Bytes& data, uint16_t date = 0x5A21,
                       uint16_t time = 0x6C2F);
Bytes arc_end();
uint16_t crc16_of(const Bytes& data);

// What a log gets of console bytes as a terminal is shown them (`drawn`,
// newline as "\n"): where standard output is not a terminal or console, the
// Linux and Windows programs draw no progress, so the placeholder, the
// cells and the backspaces over them are left out, and so is every other
// control byte but the newlines. Bytes from 128 up stay as they are.
std::string as_log(const std::string& drawn);
// Console bytes with each "\r\n" as "\n" (with_crlf undone).
std::string without_crlf(const std::string& console);
// Whether a log is text: well-formed UTF-8 (no overlong form, surrogate or
// code point past U+10FFFF) with no control byte but the line ends ("\n",
// "\r\n").
bool is_log_text(const std::string& log);

// Local modification time of a DOS date and time, as the extractor sets it.
int64_t dos_to_unix(uint16_t date, uint16_t time);
int64_t file_mtime(const std::string& path);

Bytes operator+(const Bytes& a, const Bytes& b);

// One entry's data decoded in this process by the extractor's own decoders,
// with a buffered file over `file_bytes` (the entry's data and whatever follows it),
// the console captured, at most `original_size` bytes written, and the
// run-length stage's last literal `rle_last` left by an earlier entry.
// Both paths run, the reference and the one the build has (with
// accelerators, those), and every difference between them is a test
// failure; the result is the reference's.
struct DecodeRun {
    Bytes output;            // the bytes written to the output file
    uint16_t crc;            // of those bytes, as the decoder counted it
    DecodeResult result;     // judged against `original_size` and `header_crc`
    DecodeStop stop;         // why the decoder stopped early, if it did
    Bytes console;           // what it printed (progress cells)
    int32_t input_position;  // where that file stands afterwards
    unsigned char rle_last;  // the run-length stage's last literal afterwards
};
DecodeRun decode_in_process(int packing_type, const Bytes& file_bytes, uint32_t compressed_size,
                            uint16_t buffer_size = 65000, uint32_t original_size = 0xFFFFFFFFu,
                            uint16_t header_crc = 0, unsigned char rle_last = 0);
