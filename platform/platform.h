// Platform services: the file, keyboard, console and memory operations the
// extractor relies on. One interface, one implementation per target:
// posix.cpp (Linux), dos.cpp (DOS and BIOS interrupt services), win32.cpp
// (kernel32) and wasm.cpp (WebAssembly, the page's module). Failures are
// reported only through results (negative handles, short counts, null
// addresses); nothing here prints on its own account.
#pragma once

#include <stdint.h>

#include "platform/far.h"

// Called once before anything else: it readies standard output and the
// standard handles for the run.
void platform_start();

uint32_t free_memory();
// A buffer of `size` bytes, or 0.
FarPtr alloc_buffer(uint16_t size);

int open_read(const char* name);
// Whether any directory entry of this name exists: a file without read
// permission, a hidden file, a dangling link or a directory count too.
int file_exists(const char* name);
// Creates or truncates a plain file in place; never follows a symbolic link
// and never replaces a read-only file or anything that is not a plain file.
int create_file(const char* name, int attribute);
void close_file(int handle);
// Whether the file system would take this bare name for something other
// than a file of the current directory (a device, a drive, a stream).
int name_is_reserved(const char* name);

uint16_t read_bytes(int handle, FarPtr buffer, uint16_t count);
uint16_t write_bytes(int handle, FarPtr buffer, uint16_t count);
// `distance` counts from the origin (0 start, 1 current position, 2 end);
// the result is the new position from the start of the file.
uint32_t seek(int handle, int64_t distance, int origin);
uint32_t file_length(int handle);
void set_file_time(int handle, uint16_t dos_time, uint16_t dos_date);

uint16_t wait_key();
int to_upper(int c);

// Standard output: one byte, in order; failures are ignored.
void out_byte(unsigned char b);
void out_flush();

[[noreturn]] void exit_program(int status);

// POSIX only, for the tools built beside the extractor and for the tests.
// While muted, standard output takes nothing: a tool that runs the decoders
// for their verdict alone keeps its own output clean.
void out_set_muted(int muted);
// DOS date and time words as seconds since the epoch in local time, with
// out-of-range fields brought into range.
int64_t platform_dos_to_unix(uint16_t dos_time, uint16_t dos_date);

// WebAssembly only (wasm.cpp), for the page's module. There is one file to
// read, the one the page holds, of `size` bytes: `open_read` opens it
// whatever the name, and its bytes are asked of the page as they are read.
// `create_file` hands out a buffer in memory that grows as it is written,
// emptied at each creation; a write that memory cannot take falls short.
void wasm_input_begin(uint64_t size);
// Up to n bytes of the input from position `at`, any position of the file
// the page holds; the count read.
uint32_t wasm_input_read(uint64_t at, unsigned char* dest, uint32_t n);
// What the output holds; the bytes stay until the next creation or release.
unsigned char* wasm_output_bytes();
uint32_t wasm_output_size();
void wasm_output_release();
