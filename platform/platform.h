// Platform services: the file, keyboard, console and memory operations the
// extractor relies on, provided over POSIX. Failures are reported only
// through results (negative handles, short counts, null addresses); nothing
// here prints on its own account.
#pragma once

#include <stdint.h>

// Called once before anything else: a closed standard output must not end
// the run, and whether it is a terminal decides how it is written.
void platform_start();

uint32_t free_memory();
unsigned char* alloc_buffer(uint16_t size);

int open_read(const char* name);
// Whether any directory entry of this name exists (a file without read
// permission, a dangling link or a directory count too).
int file_exists(const char* name);
// Creates or truncates a plain file in place; never follows a symbolic link
// and never replaces a read-only file or anything that is not a plain file.
int create_file(const char* name, int attribute);
void close_file(int handle);

uint16_t read_bytes(int handle, void* buffer, uint16_t count);
uint16_t write_bytes(int handle, const void* buffer, uint16_t count);
uint32_t seek(int handle, int32_t distance, int origin);
int32_t file_length(int handle);
void set_file_time(int handle, uint16_t dos_time, uint16_t dos_date);

uint16_t wait_key();
int to_upper(int c);

// Standard output: one byte, in order; failures are ignored.
void out_byte(unsigned char b);
void out_flush();
// While muted, standard output takes nothing: a tool that runs the decoders
// for their verdict alone keeps its own output clean.
void out_set_muted(int muted);

[[noreturn]] void exit_program(int status);

// Maps DOS date and time words to seconds since the epoch in local time,
// with out-of-range fields brought into range. Exposed for the tests.
int64_t platform_dos_to_unix(uint16_t dos_time, uint16_t dos_date);
