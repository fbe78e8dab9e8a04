// Platform services: the file, keyboard, console and memory operations the
// extractor relies on. One interface, one implementation per target:
// posix.cpp (Linux, over its system calls), dos.cpp (DOS and BIOS
// interrupt services), win32.cpp (kernel32) and wasm.cpp (WebAssembly, the
// page's module). Failures are
// reported only through results (negative handles, short counts, null
// addresses); nothing here prints on its own account.
#pragma once

#include <stdint.h>

#include "platform/far.h"

// The last position a program file's bytes are read to: every position an
// archive names fits the format's unsigned 32 bits.
const uint32_t FILE_POSITION_LIMIT = 0xFFFFFFFFu;

// A file's whole length, which may lie beyond FILE_POSITION_LIMIT, except
// under DOS, whose files end below 4 GiB.
#if defined(SFX_DOS)
typedef uint32_t FileLength;
#else
typedef uint64_t FileLength;
#endif

// Called once before anything else: it readies standard output and the
// standard handles for the run, and takes the command line: on Linux from
// `argc` and `argv`, under DOS from the command tail of the program segment
// prefix and on Windows from the process's command line (both ignore the
// two arguments).
void platform_start(int argc, char** argv);

// The arguments after the program's own name, each NUL-terminated (on
// Windows in UTF-8), split as the system's programs split them.
int arg_count();
const char* arg_value(int i);
// Whether an option may also start with '/' (DOS and Windows).
int option_slash();

uint32_t free_memory();
// A buffer of `size` bytes, or 0.
FarPtr alloc_buffer(FarCount size);

int open_read(const char* name);
// The program's own file, opened for reading by the path the system started
// it from (Linux /proc/self/exe, or the file SFX_PROGRAM names, Windows the
// module's path, DOS 3.0 or later the path behind the environment), or -1
// when there is none (DOS 2).
int open_self();
// Where a target wants the configuration block, which the program only
// reads: in the Windows image among the read-only data, which spares the
// image a data section (512 bytes of file) for the block alone.
#if defined(_WIN32)
#define PLATFORM_CONFIG_PLACE __attribute__((section(".rdata$config")))
#else
#define PLATFORM_CONFIG_PLACE
#endif

// Where the byte at `p`, in the image's data, lies in the program file the
// image was loaded from (which may hold other images in front of it).
uint32_t image_file_offset(const void* p);
// Whether an entry of this name would be the program's own file: its
// configured name or the name it was started by, compared as the file
// system compares names, or, where the system can tell, the file that
// `self` (the handle the program reads itself by) is open on.
int is_own_file(const char* name, const char* configured, int self);
// Why a directory cannot be used: the reasons that every target can tell
// apart, worded alike on each by the driver (`dir_reason_text`).
enum { DIR_USABLE = 0, DIR_NOT_DIRECTORY, DIR_DENIED, DIR_MISSING, DIR_TOO_LONG, DIR_FULL, DIR_FAILED };
// Makes `dir` with every level of it that is missing, unless it is there,
// and sends the names of every later file_exists and create_file into it.
// DIR_USABLE, or why it cannot be used.
int enter_directory(const char* dir);
// Whether any directory entry of this name exists: a file without read
// permission, a hidden file, a dangling link or a directory count too.
int file_exists(const char* name);
// Creates or truncates a plain file in place; never follows a symbolic link
// and never replaces a read-only file or anything that is not a plain file;
// never hands out a handle on a device.
int create_file(const char* name, int attribute);
void close_file(int handle);
// Whether the file system would take this bare name for something other
// than a file of the current directory (a device, a drive, a stream).
int name_is_reserved(const char* name);

// As many of `count` bytes as the file gives or takes; a shorter count only
// at the end of the file or on a failure. The reader keeps its reads within
// FILE_POSITION_LIMIT (bufio/bufio.h), which keeps track of the position
// itself, so these ask no position.
FarCount read_bytes(int handle, FarPtr buffer, FarCount count);
FarCount write_bytes(int handle, FarPtr buffer, FarCount count);
// `distance` counts from the origin (0 start, 1 current position, 2 end);
// the result is the new position from the start of the file, which fits 32
// bits for every position the program reads from.
uint32_t seek(int handle, int64_t distance, int origin);
// The file's whole length, which may lie beyond FILE_POSITION_LIMIT.
FileLength file_length(int handle);
void set_file_time(int handle, uint16_t dos_time, uint16_t dos_date);

uint16_t wait_key();
int to_upper(int c);

// Standard output: one byte, in order; failures are ignored.
void out_byte(unsigned char b);
void out_flush();
// From here on what is written goes to standard error instead.
void out_to_error();
// Whether standard output shows the progress as it is drawn: a terminal or
// console does, and DOS everywhere (its users' tools expect its bytes); a
// log on Linux or Windows gets the lines without the placeholder, the
// cells and the backspaces.
#if defined(SFX_DOS)
inline int out_draws_progress() {
    return 1;
}
#else
int out_draws_progress();
#endif

[[noreturn]] void exit_program(int status);

// Linux only, for the tools built beside the extractor and for the tests.
// DOS date and time words as seconds since the epoch in local time, with
// out-of-range fields brought into range.
int64_t platform_dos_to_unix(uint16_t dos_time, uint16_t dos_date);
// Makes `dir` with every level of it that is missing, as enter_directory
// does, without entering it: DIR_USABLE (made, or there already; whether
// it is a directory, entering it tells) or the reason.
int make_directories(const char* dir);

// WebAssembly only (wasm.cpp), for the page's module. There is one file to
// read, the one the page holds, of `size` bytes: `open_read` opens it
// whatever the name, and its bytes are asked of the page as they are read.
// `create_file` opens the page's output: each write hands its bytes to the
// page as they come (the page streams them to disk), and waits while the
// page is still busy with earlier ones; a write the page refuses (the
// saving was stopped, the disk is full) falls short.
void wasm_input_begin(uint64_t size);
// Up to n bytes of the input from position `at`, any position of the file
// the page holds; the count read.
uint32_t wasm_input_read(uint64_t at, unsigned char* dest, uint32_t n);
