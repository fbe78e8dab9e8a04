// Platform services over DOS 2.0 and the BIOS, for the real-mode image.
//
// Every DOS service is one INT 21h through `dos_call`, which takes the
// registers in a `DosRegs` record and hands back the carry flag, set on
// failure. The two stream buffers are DOS memory blocks of their own,
// reached as segment:offset (platform/far.h); a call that reads or writes
// a buffer loads its segment into DS for the interrupt. Standard output is
// handle 1, with each newline written as CR LF: byte by byte when handle 1
// is a device, so that every cell of the progress bar shows when drawn,
// else held in 512 bytes that are written when full, before the keyboard
// is read and at exit. The one key comes from the BIOS keyboard service.
//
// The compiler's own calls (memcpy, memset, memmove, memcmp) are in
// platform/memory.cpp, since the image links no library.
#include "platform/platform.h"

#include <string.h>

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
static int dos_out_device;
static unsigned char dos_out_bytes[512];
static uint16_t dos_out_pending;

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

void platform_start() {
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
    DosRegs r;
    // IOCTL, get device information: bit 7 is set for a device.
    dos_out_device = !dos_call_near(0x4400, 1, 0, 0, &r) && (r.dx & 0x80);
}

uint32_t free_memory() {
    DosRegs r;
    // Asking for the most there can be fails and tells the largest block.
    dos_call_near(0x4800, 0xFFFF, 0, 0, &r);
    return (r.bx & 0xFFFF) * 16u;
}

FarPtr alloc_buffer(uint16_t size) {
    DosRegs r;
    if (dos_call_near(0x4800, (size + 15u) >> 4, 0, 0, &r)) return 0;
    return (r.ax & 0xFFFF) << 16;
}

int open_read(const char* name) {
    DosRegs r;
    if (dos_call_near(0x3D00, 0, 0, reinterpret_cast<uint32_t>(name), &r)) return -1;
    return static_cast<int>(r.ax & 0xFFFF);
}

// The attributes of a directory entry of this name, or -1 when there is
// none; hidden and system files and directories are found too.
static int dos_attributes(const char* name) {
    DosRegs r;
    if (dos_call_near(0x4300, 0, 0, reinterpret_cast<uint32_t>(name), &r)) return -1;
    return static_cast<int>(r.cx & 0xFF);
}

int file_exists(const char* name) {
    return dos_attributes(name) >= 0;
}

enum { DOS_READ_ONLY = 0x01, DOS_VOLUME = 0x08, DOS_DIRECTORY = 0x10 };

int create_file(const char* name, int attribute) {
    int existing = dos_attributes(name);
    if (existing >= 0 && (existing & (DOS_READ_ONLY | DOS_VOLUME | DOS_DIRECTORY))) return -1;
    DosRegs r;
    if (dos_call_near(0x3C00, 0, static_cast<uint32_t>(attribute), reinterpret_cast<uint32_t>(name), &r))
        return -1;
    return static_cast<int>(r.ax & 0xFFFF);
}

void close_file(int handle) {
    DosRegs r;
    dos_call_near(0x3E00, static_cast<uint32_t>(handle), 0, 0, &r);
}

static int dos_same_letters(const char* a, const char* b, int n) {
    for (int i = 0; i < n; i++)
        if (to_upper(static_cast<unsigned char>(a[i])) != b[i]) return 0;
    return 1;
}

// DOS reads a drive or a path from `:`, `\` and `/`, and a device from the
// part before the dot, cut to eight characters and trailing blanks, in any
// case.
int name_is_reserved(const char* name) {
    static const char devices[][7] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
                                      "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    int stem = 0;
    for (const char* p = name; *p; p++) {
        if (*p == ':' || *p == '\\' || *p == '/') return 1;
        if (*p == '.') break;
        stem++;
    }
    if (stem > 8) stem = 8;
    while (stem > 0 && name[stem - 1] == ' ') stem--;
    for (const char* d : devices)
        if (stem < 7 && d[stem] == 0 && dos_same_letters(name, d, stem)) return 1;
    return 0;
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

uint16_t read_bytes(int handle, FarPtr buffer, uint16_t count) {
    return dos_transfer(0x3F00, handle, buffer, count);
}

uint16_t write_bytes(int handle, FarPtr buffer, uint16_t count) {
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

uint32_t file_length(int handle) {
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
    dos_call_near(0x4000, 1, n, reinterpret_cast<uint32_t>(p), &r);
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
