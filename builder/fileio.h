// Files as the builder reads and writes them: whole reads and writes that
// go on after interruptions, and `OutputFile`, a buffered writer that knows
// its position, refuses to grow past a limit and can go back to fill in a
// header.
//
// A program file is written under a temporary name beside its final one
// and renamed into place when complete. Until then its name is held where
// the handlers of SIGINT, SIGTERM and SIGHUP find it: they remove the file
// and end the process by the same signal, so an interrupted run leaves
// nothing behind and its exit status says why it ended.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <sys/stat.h>

#include <string>

// Reads up to n bytes at `offset`; fewer only at the end of the file. -1
// on an error.
long fileio_pread(int fd, void* buf, size_t n, uint64_t offset);
bool fileio_write_all(int fd, const void* buf, size_t n);
// `fileio_pread` as driver/locate.h reads a file: `context` points at the
// descriptor.
long fileio_locate_read(void* context, uint64_t at, unsigned char* buf, uint32_t n);

// Opens a plain file for reading, never anything else: the path is looked
// at first, so a FIFO, a device or a directory is refused without being
// opened, and the open itself does not wait (O_NONBLOCK) in case it was
// swapped meanwhile. Returns the descriptor and fills `st`, or -1 with the
// reason in plain words ("not found", "a directory, not a plain file", ...).
// Without `follow`, a symbolic link in the last part of the path is
// refused as what it is, not followed.
int fileio_open_plain(const std::string& path, struct stat* st, std::string* reason, bool follow = true);
// What kind of file a mode says, in words ("a directory", "a FIFO", ...),
// for one that is not a plain file.
const char* fileio_kind_text(mode_t mode);

// The process's umask, left as it is.
mode_t fileio_umask();

// Installs the signal handlers; called once before any temporary file.
void fileio_catch_signals();
// The one name the handlers remove, until released; creating and naming
// the file happen with the signals held back, so no file escapes.
typedef int (*FileioCreate)(const char* path, void* context);
int fileio_create_held(std::string* path, FileioCreate create, void* context);
// The same with `path` relative to the directory `dir_fd`, which the
// handlers remove it from whatever the directory's path leads to meanwhile.
int fileio_create_held_at(int dir_fd, std::string* path, FileioCreate create, void* context);
void fileio_release();

const size_t OUTPUT_BUFFER_SIZE = 1 << 20;
const size_t OUTPUT_SCRATCH_BUFFER_SIZE = 1 << 18;

struct OutputFile {
    int fd;
    std::string temp_path;   // empty for a scratch file, which has no name
    unsigned char* buf;      // buf_size bytes, null once let go
    size_t buf_size;
    size_t n;                // bytes held in buf
    uint64_t pos;            // bytes written, held ones included
    uint64_t limit;          // the file may not grow past this many bytes
    bool over_limit;         // a write would have passed the limit
    int error;               // errno of the first failed write, 0 if none
};

// A new file beside `target` (same directory), to become `target` by
// `output_commit`. Returns false with errno set.
bool output_create(OutputFile* o, const std::string& target, uint64_t limit);
// A nameless file in the directory of `near`, gone once closed: where a
// candidate packing is written. Its buffer is smaller than the program
// file's, as many may be open at once.
bool output_scratch(OutputFile* o, const std::string& near, uint64_t limit);
// Writes out what the buffer holds and lets the buffer go, once nothing
// more is to be written; the file stays open to be copied from.
bool output_hold(OutputFile* o);
void output_write(OutputFile* o, const unsigned char* p, size_t n);
// Overwrites bytes already written (a header), at `at`.
bool output_patch(OutputFile* o, uint64_t at, const unsigned char* p, size_t n);
// Drops everything from `at` on.
bool output_truncate(OutputFile* o, uint64_t at);
// Copies the first `n` bytes of `from` (a scratch file) to the end of `o`.
bool output_append_file(OutputFile* o, OutputFile* from, uint64_t n);
// Flushes, sets the mode and renames the file into place.
bool output_commit(OutputFile* o, const std::string& target, unsigned mode);
// Closes and removes the file.
void output_discard(OutputFile* o);
// Whether everything written so far went well and within the limit.
inline bool output_ok(const OutputFile* o) {
    return o->error == 0 && !o->over_limit;
}
