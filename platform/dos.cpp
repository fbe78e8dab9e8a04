// Platform services over DOS 2.0 and the BIOS, for the real-mode image.
//
// Every DOS service is one INT 21h through `dos_call`, which takes the
// registers in a `DosRegs` record and hands back the carry flag, set on
// failure. The arguments are the words of the command tail in the program
// segment prefix; the program's own file is the path DOS 3.0 and later put
// behind the environment strings. The directory of -d is never made the
// current one, which DOS would keep after the program ends: it is put in
// front of each entry's name instead. The two stream buffers are DOS
// memory blocks of their own, reached as segment:offset (platform/far.h);
// a call that reads or writes a buffer loads its segment into DS for the
// interrupt. Standard output is handle 1, with each newline written as CR
// LF: byte by byte when handle 1 is a device, so that every cell of the
// progress bar shows when drawn, else held in 512 bytes that are written
// when full, before the keyboard is read and at exit. The one key comes
// from the BIOS keyboard service.
//
// The compiler's own calls (memcpy, memset, memmove, memcmp) are in
// platform/memory.cpp, since the image links no library.
#include "platform/platform.h"
#include "platform/dir_path.h"

#include <string.h>

#include "platform/dos_names.h"

// Set by the start-up code before anything runs.
extern "C" {
uint16_t dos_psp;
}
// The linker script's end of the stack, the program's last byte.
extern "C" char __stack_top[];

namespace {

struct DosRegs {
    uint32_t ax, bx, cx, dx;
    uint16_t ds;
};

}  // namespace

static uint16_t dos_data_segment;
static int dos_out_handle;
static int dos_out_device;
static unsigned char dos_out_bytes[512];
static uint16_t dos_out_pending;
// The command tail, its words cut apart in place.
static char dos_tail[128];
static const char* dos_args[64];
static int dos_arg_total;
// The last part of the path the program was started from.
static char dos_run_name[13];
// The first words of the program's own file, its MZ header: the fifth is
// the header's size in paragraphs (0 until the file is read).
static uint16_t dos_header[5];
// The directory of -d with its separator, put in front of entry names.
enum { DOS_DIR_MAX = 66 };
static char dos_dir[DOS_DIR_MAX + 2];
static char dos_path[sizeof dos_dir + 13];

static int dos_call(DosRegs* r) {
    int carry;
    asm volatile("pushw %%ds\n\t"
                 "mov %w5, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 : "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "=@ccc"(carry)
                 : "S"(static_cast<uint32_t>(r->ds))
                 : "memory");
    return carry;
}

// A service whose buffer, if any, lies in the data segment.
static int dos_call_near(uint32_t ax, uint32_t bx, uint32_t cx, uint32_t dx, DosRegs* r) {
    r->ax = ax;
    r->bx = bx;
    r->cx = cx;
    r->dx = dx;
    r->ds = dos_data_segment;
    return dos_call(r);
}

FarPtr far_near(const void* p) {
    return static_cast<uint32_t>(dos_data_segment) << 16 | reinterpret_cast<uint32_t>(p);
}

void far_move(FarPtr dst, FarPtr src, uint16_t n) {
    uint32_t s = src & 0xFFFF, d = dst & 0xFFFF, c = n;
    asm volatile("pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "mov %w3, %%ds\n\t"
                 "mov %w4, %%es\n\t"
                 "rep movsb\n\t"
                 "popw %%es\n\t"
                 "popw %%ds"
                 : "+S"(s), "+D"(d), "+c"(c)
                 : "a"(src >> 16), "b"(dst >> 16)
                 : "memory");
}

// Between a buffer and the data segment: a move with one side in DS.
void far_read(void* dst, FarPtr src, uint16_t n) { far_move(far_near(dst), src, n); }

void far_write(FarPtr dst, const void* src, uint16_t n) { far_move(dst, far_near(src), n); }

// Whether the handle is a character device (IOCTL, get device information:
// bit 7 of DX).
static int dos_is_device(int handle) {
    uint32_t a = 0x4400, d;
    int carry;
    asm volatile("int $0x21" : "+a"(a), "=d"(d), "=@ccc"(carry) : "b"(static_cast<uint32_t>(handle)) : "memory");
    return !carry && (d & 0x80);
}

static FarPtr dos_psp_byte(uint16_t offset) {
    return static_cast<uint32_t>(dos_psp) << 16 | offset;
}

void platform_start(int, char**) {
    uint16_t ss;
    asm("mov %%ss, %0" : "=r"(ss));
    dos_data_segment = ss;
    // Give back what DOS handed out beyond the image and its stack, so that
    // the buffers can be had from the rest.
    uint16_t paragraphs = static_cast<uint16_t>(ss - dos_psp + (reinterpret_cast<uint32_t>(__stack_top) + 15) / 16);
    uint32_t a = 0x4A00, b = paragraphs;
    asm volatile("pushw %%es\n\t"
                 "mov %w2, %%es\n\t"
                 "int $0x21\n\t"
                 "popw %%es"
                 : "+a"(a), "+b"(b)
                 : "r"(static_cast<uint32_t>(dos_psp))
                 : "memory", "cc");
    dos_out_handle = 1;
    dos_out_device = dos_is_device(1);
    // The command tail: its length at 80h, the bytes behind it, ended by CR.
    uint16_t length = far_get(dos_psp_byte(0x80));
    if (length > sizeof dos_tail - 1) length = sizeof dos_tail - 1;
    far_read(dos_tail, dos_psp_byte(0x81), length);
    for (uint16_t i = 0; i < length && dos_tail[i] != '\r'; i++) {
        char c = dos_tail[i];
        if (c == ' ' || c == '\t') dos_tail[i] = 0;
        else if (i == 0 || dos_tail[i - 1] == 0) dos_args[dos_arg_total++] = dos_tail + i;
    }
    // The bss is cleared, so whatever follows the last word ends it, once
    // the CR is gone.
    for (char& c : dos_tail)
        if (c == '\r') c = 0;
}

int arg_count() {
    return dos_arg_total;
}

const char* arg_value(int i) {
    return dos_args[i];
}

int option_slash() {
    return 1;
}

uint32_t free_memory() {
    DosRegs r;
    // Asking for the most there can be fails and tells the largest block.
    dos_call_near(0x4800, 0xFFFF, 0, 0, &r);
    return (r.bx & 0xFFFF) * 16u;
}

FarPtr alloc_buffer(FarCount size) {
    DosRegs r;
    if (dos_call_near(0x4800, (size + 15u) >> 4, 0, 0, &r)) return 0;
    return (r.ax & 0xFFFF) << 16;
}

int open_read(const char* name) {
    DosRegs r;
    if (dos_call_near(0x3D00, 0, 0, reinterpret_cast<uint32_t>(name), &r)) return -1;
    return static_cast<int>(r.ax & 0xFFFF);
}

// The environment: strings up to an empty one, then (DOS 3.0 and later) a
// count of further strings, 1, and the program's path, which DOS builds
// from a drive, a directory of at most 64 characters and an 8.3 name.
int open_self() {
    uint32_t version = 0x3000;
    asm volatile("int $0x21" : "+a"(version) : : "ebx", "ecx", "cc");
    uint16_t env;
    far_read(&env, dos_psp_byte(0x2C), 2);
    if ((version & 0xFF) < 3 || env == 0) return -1;
    FarPtr e = static_cast<uint32_t>(env) << 16;
    while (far_get(e))
        while (far_get(e++)) {}
    char path[128];
    far_read(path, e + 3, sizeof path);
    const char* part = path;
    for (char* p = path; *p; p++) {
        if (p == path + sizeof path - 1) return -1;
        if (*p == '\\' || *p == '/' || *p == ':') part = p + 1;
    }
    memcpy(dos_run_name, part, sizeof dos_run_name - 1);
    int handle = open_read(path);
    // Its first words, read into the data segment; a handle that did not
    // open reads nothing, and the header stays zero.
    uint32_t service = 0x3F00;
    asm volatile("int $0x21"
                 : "+a"(service)
                 : "b"(handle), "c"(sizeof dos_header), "d"(dos_header)
                 : "cc", "memory");
    return handle;
}

// The image is loaded behind the MZ header: its code at CS:0, its data
// segment from SS:0. The header is the 32 bytes of platform/dos.ld in a DOS
// program file, 1024 where the file holds the other targets' images too
// (mksfx --target all), as the file's own header says.
uint32_t image_file_offset(const void* p) {
    uint16_t cs;
    asm("mov %%cs, %0" : "=r"(cs));
    return dos_header[4] * 16u + static_cast<uint16_t>(dos_data_segment - cs) * 16u +
           reinterpret_cast<uint32_t>(p);
}

static int dos_same_name(const char* a, const char* b) {
    char x[11], y[11];
    dos_stored_name(a, x);
    dos_stored_name(b, y);
    return memcmp(x, y, 11) == 0;
}

int is_own_file(const char* name, const char* configured, int) {
    return dos_same_name(name, configured) || (dos_run_name[0] && dos_same_name(name, dos_run_name));
}

// An entry's name with the directory of -d in front, if one was given.
static const char* dos_place(const char* name) {
    if (dos_dir[0] == 0) return name;
    int n = 0;
    while (dos_dir[n]) dos_path[n] = dos_dir[n], n++;
    for (int i = 0; i < 13 && name[i]; i++) dos_path[n++] = name[i];
    dos_path[n] = 0;
    return dos_path;
}

// The attributes of a directory entry of this name, or -1 when there is
// none; hidden and system files and directories are found too.
static int dos_attributes(const char* name) {
    DosRegs r;
    if (dos_call_near(0x4300, 0, 0, reinterpret_cast<uint32_t>(name), &r)) return -1;
    return static_cast<int>(r.cx & 0xFF);
}

int file_exists(const char* name) {
    return dos_attributes(dos_place(name)) >= 0;
}

enum { DOS_READ_ONLY = 0x01, DOS_VOLUME = 0x08, DOS_DIRECTORY = 0x10 };

// DOS fails a level that is there already with the error of one it may
// not make (5), so what is there decides first: a level counts once DOS
// reports it as a directory. Error 3 is a path not found.
static int dos_make_level(const char* level) {
    DosRegs r;
    int failed = dos_call_near(0x3900, 0, 0, reinterpret_cast<uint32_t>(level), &r);
    int attributes = dos_attributes(level);
    if (attributes >= 0) return attributes & DOS_DIRECTORY ? DIR_USABLE : DIR_NOT_DIRECTORY;
    if (!failed) return DIR_FAILED;
    uint16_t error = static_cast<uint16_t>(r.ax);
    return error == 3 ? DIR_MISSING : error == 5 ? DIR_DENIED : DIR_FAILED;
}

int enter_directory(const char* dir) {
    int n = 0;
    while (dir[n]) n++;
    if (n > DOS_DIR_MAX) return DIR_TOO_LONG;
    memcpy(dos_dir, dir, n + 1);
    int made = dir_path_make(dos_dir, 1, dos_make_level);
    if (made != DIR_USABLE) return made;
    char last = dir[n - 1];
    if (last != '\\' && last != '/' && last != ':') dos_dir[n++] = '\\';
    dos_dir[n] = 0;
    return DIR_USABLE;
}

// Creating a device's name opens the device, which DOS tells by the handle
// alone: such a handle is closed again before a byte reaches it.
int create_file(const char* name, int attribute) {
    name = dos_place(name);
    int existing = dos_attributes(name);
    if (existing >= 0 && (existing & (DOS_READ_ONLY | DOS_VOLUME | DOS_DIRECTORY))) return -1;
    DosRegs r;
    if (dos_call_near(0x3C00, 0, static_cast<uint32_t>(attribute), reinterpret_cast<uint32_t>(name), &r))
        return -1;
    int handle = static_cast<int>(r.ax & 0xFFFF);
    if (!dos_is_device(handle)) return handle;
    close_file(handle);
    return -1;
}

void close_file(int handle) {
    DosRegs r;
    dos_call_near(0x3E00, static_cast<uint32_t>(handle), 0, 0, &r);
}

// The rules are platform/dos_names.h, which the builder checks names by.
// A device of another name (a driver loaded by CONFIG.SYS, such as the EMS
// driver's EMMXXXX0) answers to its name in every directory: opened, its
// handle says so, also where nothing is to be created (-t).
int name_is_reserved(const char* name) {
    if (dos_name_reserved(name)) return 1;
    int handle = open_read(dos_place(name));
    if (handle < 0) return 0;
    int device = dos_is_device(handle);
    close_file(handle);
    return device;
}

static uint16_t dos_transfer(uint32_t service, int handle, FarPtr buffer, uint16_t count) {
    DosRegs r;
    r.ax = service;
    r.bx = static_cast<uint32_t>(handle);
    r.cx = count;
    r.dx = buffer & 0xFFFF;
    r.ds = static_cast<uint16_t>(buffer >> 16);
    if (dos_call(&r)) return 0;
    return static_cast<uint16_t>(r.ax);
}

FarCount read_bytes(int handle, FarPtr buffer, FarCount count) {
    return dos_transfer(0x3F00, handle, buffer, count);
}

FarCount write_bytes(int handle, FarPtr buffer, FarCount count) {
    // A write of 0 bytes would cut the file at the handle's position.
    if (count == 0) return 0;
    return dos_transfer(0x4000, handle, buffer, count);
}

// DOS takes the distance as 32 bits and counts positions modulo 2^32, so
// the low half of any distance within the file lands where it should.
uint32_t seek(int handle, int64_t distance, int origin) {
    DosRegs r;
    uint32_t d = static_cast<uint32_t>(distance);
    dos_call_near(0x4200u | static_cast<uint32_t>(origin), static_cast<uint32_t>(handle), d >> 16, d & 0xFFFF, &r);
    return (r.dx & 0xFFFF) << 16 | (r.ax & 0xFFFF);
}

FileLength file_length(int handle) {
    uint32_t here = seek(handle, 0, 1);
    uint32_t length = seek(handle, 0, 2);
    seek(handle, here, 0);
    return length;
}

void set_file_time(int handle, uint16_t dos_time, uint16_t dos_date) {
    DosRegs r;
    dos_call_near(0x5701, static_cast<uint32_t>(handle), dos_time, dos_date, &r);
}

int to_upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

static void dos_out_write(const unsigned char* p, uint16_t n) {
    DosRegs r;
    dos_call_near(0x4000, static_cast<uint32_t>(dos_out_handle), n, reinterpret_cast<uint32_t>(p), &r);
}

void out_flush() {
    if (dos_out_pending != 0) dos_out_write(dos_out_bytes, dos_out_pending);
    dos_out_pending = 0;
}

static void dos_out_put(unsigned char b) {
    dos_out_bytes[dos_out_pending++] = b;
    if (dos_out_pending == sizeof dos_out_bytes || dos_out_device) out_flush();
}

void out_byte(unsigned char b) {
    if (b == '\n') dos_out_put('\r');
    dos_out_put(b);
}

void out_to_error() {
    out_flush();
    dos_out_handle = 2;
    dos_out_device = dos_is_device(2);
}

uint16_t wait_key() {
    out_flush();
    uint32_t key = 0;
    asm volatile("int $0x16" : "+a"(key) : : "cc");
    return static_cast<uint16_t>(key);
}

void exit_program(int status) {
    out_flush();
    uint32_t a = 0x4C00u | (static_cast<uint32_t>(status) & 0xFF);
    asm volatile("int $0x21" : : "a"(a));
    __builtin_unreachable();
}
