// Platform services in WebAssembly, for the page's module (web/module.h).
//
// The module runs in a browser's worker (or under node for the tests),
// with no file system: the one file it reads is the one the page holds,
// whose bytes it asks of the page through `sfxRead` as the buffered file
// needs them, so that a large file never has to be copied into memory
// whole. The one file it writes is a buffer in memory that grows as the
// decoders write it, and that the page copies out when the entry is done.
// The console takes nothing: the module prints nothing of its own, and the
// decoders draw progress only for a caller that asks. Nothing here can end the process; the module never
// takes the extractor's paths that would (its walk, its start-up), and
// `exit_program` traps should one be reached. The services of the
// extractor's command line and start-up answer as for a run with no
// arguments and no directory.
#include "platform/platform.h"
#include "platform/windows_names.h"

#include <emscripten.h>
#include <stdlib.h>

enum { WASM_INPUT = 3, WASM_OUTPUT = 4 };

// The page's reader: up to `count` bytes from `position`, copied to `dest`;
// the count it gave, or -1 when the bytes are still on their way and the
// module must wait for them (only where the module is built to wait).
// Positions travel as doubles, exact to 2^53.
EM_JS(int, wasm_page_read, (unsigned char* dest, int count, double position), {
    var bytes = Module.sfxRead(position, count);
    if (bytes === null) return -1;
    HEAPU8.set(bytes, dest);
    return bytes.length;
});

// The page's writer: 1 when it took the bytes, 2 when it took them but
// the module must wait for it before the next write, 0 when it refuses
// them. The page copies them before the call returns.
EM_JS(int, wasm_page_write, (const unsigned char* src, int count), {
    return Module.sfxWrite(HEAPU8.subarray(src, src + count));
});

// Waits for the page to be ready for more (to take bytes, or to give the
// bytes asked for): 1, or 0 when it stopped.
EM_ASYNC_JS(int, wasm_page_wait, (), {
    return await Module.sfxWait();
});

static uint64_t wasm_input_size;
static uint64_t wasm_input_at;

// What the page's output has taken, and where the writer stands: a
// stream has no other position than its end.
static uint32_t wasm_out_size, wasm_out_at;


void platform_start(int argc, char** argv) {
    (void)argc;
    (void)argv;
}

int arg_count() {
    return 0;
}

const char* arg_value(int i) {
    (void)i;
    return "";
}

int option_slash() {
    return 0;
}

uint32_t free_memory() {
    return 2u * (65000u + 1000u);
}

FarPtr alloc_buffer(FarCount size) {
    return static_cast<FarPtr>(malloc(size));
}

void wasm_input_begin(uint64_t size) {
    wasm_input_size = size;
    wasm_input_at = 0;
}

uint32_t wasm_input_read(uint64_t at, unsigned char* dest, uint32_t n) {
    if (at >= wasm_input_size) return 0;
    if (n > wasm_input_size - at) n = static_cast<uint32_t>(wasm_input_size - at);
    uint32_t done = 0;
    // The page may give less than asked; it gives nothing only at the end.
    while (done < n) {
        int k = wasm_page_read(dest + done, static_cast<int>(n - done), static_cast<double>(at + done));
        if (k < 0 && wasm_page_wait()) continue;
        if (k <= 0) break;
        done += static_cast<uint32_t>(k);
    }
    return done;
}

int open_read(const char* name) {
    (void)name;
    wasm_input_at = 0;
    return WASM_INPUT;
}

int open_self() {
    return open_read("");
}

uint32_t image_file_offset(const void* p) {
    (void)p;
    return 0;
}

// The module reads its input by its bytes, not by a name; an entry is never
// the file being read.
int is_own_file(const char* name, const char* configured, int self) {
    (void)name;
    (void)configured;
    (void)self;
    return 0;
}

int enter_directory(const char* dir) {
    (void)dir;
    return DIR_FAILED;
}

int file_exists(const char* name) {
    (void)name;
    return 0;
}

int create_file(const char* name, int attribute) {
    (void)name;
    (void)attribute;
    wasm_out_size = wasm_out_at = 0;
    return WASM_OUTPUT;
}

void close_file(int handle) {
    (void)handle;
}

// The page hands an entry to the browser as a download, which may land on
// any system: a name is refused when DOS or Windows would take it for a
// device, or Windows would not take it as a file's name at all (a reserved
// character, a trailing dot or blank), so that one rule holds wherever the
// file goes.
int name_is_reserved(const char* name) {
    return windows_name_reserved(name, 1);
}

FarCount read_bytes(int handle, FarPtr buffer, FarCount count) {
    if (handle != WASM_INPUT || wasm_input_at >= FILE_POSITION_LIMIT) return 0;
    if (count > FILE_POSITION_LIMIT - wasm_input_at) count = static_cast<FarCount>(FILE_POSITION_LIMIT - wasm_input_at);
    uint32_t k = wasm_input_read(wasm_input_at, buffer, count);
    wasm_input_at += k;
    return k;
}

// Bytes go out only at the end of what the page has: a write anywhere
// else, or past 4 GiB, more than an entry holds, falls short.
FarCount write_bytes(int handle, FarPtr buffer, FarCount count) {
    if (handle != WASM_OUTPUT || wasm_out_at != wasm_out_size || count > 0xFFFFFFFFu - wasm_out_size) return 0;
    if (count == 0) return 0;
    int r = wasm_page_write(buffer, count);
    if (r == 2) r = wasm_page_wait();
    if (r == 0) return 0;
    wasm_out_size += count;
    wasm_out_at = wasm_out_size;
    return count;
}

uint32_t seek(int handle, int64_t distance, int origin) {
    int64_t base = origin == 1 ? (handle == WASM_INPUT ? static_cast<int64_t>(wasm_input_at) : wasm_out_at)
                   : origin == 2 ? static_cast<int64_t>(file_length(handle))
                                 : 0;
    int64_t to = base + distance;
    if (to < 0) to = 0;
    if (to > FILE_POSITION_LIMIT) to = FILE_POSITION_LIMIT;
    if (handle == WASM_INPUT) wasm_input_at = static_cast<uint64_t>(to);
    else if (handle == WASM_OUTPUT) wasm_out_at = static_cast<uint32_t>(to);
    return static_cast<uint32_t>(to);
}

uint64_t file_length(int handle) {
    if (handle == WASM_OUTPUT) return wasm_out_size;
    return handle == WASM_INPUT ? wasm_input_size : 0;
}

void set_file_time(int handle, uint16_t dos_time, uint16_t dos_date) {
    (void)handle;
    (void)dos_time;
    (void)dos_date;
}

// No keyboard: a question gets no key, and the file is kept.
uint16_t wait_key() {
    return 0;
}

int to_upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

void out_byte(unsigned char b) {
    (void)b;
}

void out_flush() {
}

int out_draws_progress() {
    return 1;
}

void out_to_error() {}

void exit_program(int status) {
    (void)status;
    __builtin_trap();
}
