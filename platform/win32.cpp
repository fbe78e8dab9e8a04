// Platform services over kernel32, for the Windows console image.
//
// The image links no C or C++ library: the extractor's `main` is the
// process entry point, and the compiler's own calls are provided here
// (__main) and in platform/memory.cpp (memcpy & co). The two stream
// buffers lie in the image's uninitialised data, so that they cost nothing
// in the file and cannot fail to be had. The stack is committed whole when the process
// starts (see the link options), which is why the code is built without
// stack probes.
//
// The arguments come from the process's command line, split by the rules
// the C run-time libraries of Windows follow, and are handed on in UTF-8.
// The program reads itself by the module's own path.
//
// Every byte the extractor handles as text is a character of code page 437,
// the PC character set: names are handed to the file system as the
// characters the console shows for them (`win_glyph`), so the file created
// is the file named on the screen. File handles are kernel handles, which
// always fit 31 bits; a failed open is -1.
//
// Standard output is collected in 512 bytes, with each newline written as
// CR LF. Redirected, it is a log: no progress is drawn, and the text is
// written as UTF-8 (the PC glyphs of bytes from 128 up, no control bytes but
// the line ends) when the buffer is full, before the keyboard is read and at
// exit. On the console the text is written as UTF-16 with the PC glyphs, at
// those points and also at each progress cell and before each file read or
// write, so that the screen is current whenever the program may wait.
#include "platform/platform.h"
#include "platform/arena.h"
#include "platform/dir_path.h"
#include "platform/windows_names.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Called by the compiler at the top of `main` to run static constructors,
// of which the extractor has none.
extern "C" void __main() {}

// The program's bytes are characters of code page 437, the PC's own.
enum { WIN_CP437 = 437 };

static void win_glyphs(const unsigned char* bytes, int n, WCHAR* wide) {
    MultiByteToWideChar(WIN_CP437, 0, reinterpret_cast<const char*>(bytes), n, wide, n);
}

// The byte of a typed character, or 0 for one outside code page 437.
static uint16_t win_cp437_byte(WCHAR c) {
    if (c < 128) return c;
    char b;
    BOOL lost = FALSE;
    if (WideCharToMultiByte(WIN_CP437, WC_NO_BEST_FIT_CHARS, &c, 1, &b, 1, nullptr, &lost) != 1 || lost)
        return 0;
    return static_cast<unsigned char>(b);
}

static HANDLE win_in;
static HANDLE win_out;
static int win_out_console;

// A command line holds at most 32767 characters, each at most three bytes
// of UTF-8 (a surrogate pair, two characters, makes four).
enum { WIN_LINE_MAX = 32768 };
static WCHAR win_line[WIN_LINE_MAX];
static char win_line_utf8[3 * WIN_LINE_MAX];
static const char* win_args[WIN_LINE_MAX / 2];
static int win_arg_total;

static void win_use_output(DWORD which) {
    win_out = GetStdHandle(which);
    DWORD mode;
    win_out_console = GetConsoleMode(win_out, &mode) != 0;
}

// The program's name ends at its closing quote or at the first blank; an
// argument at a blank outside quotes. 2n backslashes before a quote are n
// backslashes and the quote opens or closes; 2n + 1 are n and a quote as
// it stands; "" within quotes is a quote; other backslashes stay.
static void win_split_line() {
    const WCHAR* p = GetCommandLineW();
    WCHAR* out = win_line;
    if (*p == '"') {
        for (p++; *p && *p != '"'; p++) {}
        if (*p) p++;
    } else {
        while (*p && *p != ' ' && *p != '\t') p++;
    }
    int words = 0;
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (*p == 0) break;
        words++;
        int quoted = 0;
        for (;;) {
            int slashes = 0;
            while (*p == '\\') slashes++, p++;
            if (*p == '"') {
                for (int i = 0; i < slashes / 2; i++) *out++ = '\\';
                if (slashes % 2) *out++ = *p++;
                else if (quoted && p[1] == '"') *out++ = '"', p += 2;
                else quoted = !quoted, p++;
                continue;
            }
            while (slashes-- > 0) *out++ = '\\';
            if (*p == 0 || (!quoted && (*p == ' ' || *p == '\t'))) break;
            *out++ = *p++;
        }
        *out++ = 0;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, win_line, static_cast<int>(out - win_line), win_line_utf8,
                                sizeof win_line_utf8, nullptr, nullptr);
    win_arg_total = 0;
    for (int i = 0; i < n && win_arg_total < words; i++)
        if (i == 0 || win_line_utf8[i - 1] == 0) win_args[win_arg_total++] = win_line_utf8 + i;
}

void platform_start(int, char**) {
    // A drive that is not ready fails the call instead of asking on screen.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    win_in = GetStdHandle(STD_INPUT_HANDLE);
    win_use_output(STD_OUTPUT_HANDLE);
    win_split_line();
}

int arg_count() {
    return win_arg_total;
}

const char* arg_value(int i) {
    return win_args[i];
}

int option_slash() {
    return 1;
}

static Arena win_arena;

uint32_t free_memory() {
    return 2u * (65000u + 1000u);
}

FarPtr alloc_buffer(FarCount size) {
    return arena_take(&win_arena, size);
}

static HANDLE win_handle(int handle) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

static int win_result(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(h));
}

// Names are at most 12 characters; anything longer is never opened.
enum { WIN_NAME_MAX = 16 };

static int win_wide_name(const char* name, WCHAR* wide) {
    for (int i = 0; i < WIN_NAME_MAX; i++)
        if (name[i] == 0) {
            win_glyphs(reinterpret_cast<const unsigned char*>(name), i + 1, wide);
            return 1;
        }
    return 0;
}

static int win_open_read(const WCHAR* name) {
    return win_result(CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

int open_read(const char* name) {
    WCHAR wide[WIN_NAME_MAX];
    if (!win_wide_name(name, wide)) return -1;
    return win_open_read(wide);
}

static WCHAR win_self_path[WIN_LINE_MAX];
static const WCHAR* win_run_name;

int open_self() {
    DWORD n = GetModuleFileNameW(nullptr, win_self_path, WIN_LINE_MAX);
    if (n == 0 || n >= WIN_LINE_MAX) return -1;
    win_run_name = win_self_path;
    for (const WCHAR* p = win_self_path; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') win_run_name = p + 1;
    return win_open_read(win_self_path);
}

extern "C" IMAGE_DOS_HEADER __ImageBase;

// The section that holds the address says where its bytes lie in the file.
uint32_t image_file_offset(const void* p) {
    const unsigned char* base = reinterpret_cast<const unsigned char*>(&__ImageBase);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
    const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
    uint32_t rva = static_cast<uint32_t>(static_cast<const unsigned char*>(p) - base);
    for (int i = 0; i < nt->FileHeader.NumberOfSections; i++, s++)
        if (rva >= s->VirtualAddress && rva - s->VirtualAddress < s->SizeOfRawData)
            return s->PointerToRawData + (rva - s->VirtualAddress);
    return 0;
}

static int win_same_name(const WCHAR* a, const WCHAR* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// The same file is the same file index on the same volume, whatever name
// reaches it (a hard link, a short name).
int is_own_file(const char* name, const char* configured, int self) {
    WCHAR wide[WIN_NAME_MAX], own[WIN_NAME_MAX];
    if (!win_wide_name(name, wide)) return 0;
    if ((win_wide_name(configured, own) && win_same_name(wide, own)) ||
        (win_run_name && win_same_name(wide, win_run_name)))
        return 1;
    HANDLE h = CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION entry, mine;
    int same = GetFileInformationByHandle(h, &entry) && GetFileInformationByHandle(win_handle(self), &mine) &&
               entry.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
               entry.nFileIndexHigh == mine.nFileIndexHigh && entry.nFileIndexLow == mine.nFileIndexLow;
    CloseHandle(h);
    return same;
}

// The command line is split by now, so its buffer takes the directory.
static int win_dir_reason(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED: case ERROR_WRITE_PROTECT: return DIR_DENIED;
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: return DIR_MISSING;
    case ERROR_FILENAME_EXCED_RANGE: return DIR_TOO_LONG;
    case ERROR_DISK_FULL: return DIR_FULL;
    default: return DIR_FAILED;
    }
}

// A level that is there already fails to be made, so what is there
// decides first. The server and the share of a network path (\\S, \\S\H)
// are no levels to make, nor to look at.
static int win_make_level(const WCHAR* level) {
    if (CreateDirectoryW(level, nullptr)) return DIR_USABLE;
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(level);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? DIR_USABLE : DIR_NOT_DIRECTORY;
    int separators = 0;
    for (const WCHAR* p = level; *p; p++) separators += *p == '\\' || *p == '/';
    if (separators <= 3 && level[1] == level[0] && (level[0] == '\\' || level[0] == '/')) return DIR_USABLE;
    return win_dir_reason(error);
}

int enter_directory(const char* dir) {
    if (!MultiByteToWideChar(CP_UTF8, 0, dir, -1, win_line, WIN_LINE_MAX)) return DIR_TOO_LONG;
    int made = dir_path_make(win_line, 1, win_make_level);
    if (made != DIR_USABLE) return made;
    return SetCurrentDirectoryW(win_line) ? DIR_USABLE : win_dir_reason(GetLastError());
}

// The attributes come from the directory entry itself, never through a
// link, and hidden and system files and directories have them too; a
// failure other than "not found" (no access, a file in use) counts as
// existing, so that the question is asked.
int file_exists(const char* name) {
    WCHAR wide[WIN_NAME_MAX];
    if (!win_wide_name(name, wide)) return 1;
    if (GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES) return 1;
    DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// Opened without following a reparse point (a symbolic link or junction is
// opened itself and then refused). An existing entry is replaced only when
// it is a disk file without the read-only attribute, checked on the open
// handle before it is cut to nothing: an administrator could otherwise
// write a read-only file.
int create_file(const char* name, int attribute) {
    (void)attribute;
    WCHAR wide[WIN_NAME_MAX];
    if (!win_wide_name(name, wide)) return -1;
    const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    HANDLE h = CreateFileW(wide, access, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    int fresh = h != INVALID_HANDLE_VALUE;
    if (!fresh) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return -1;
        h = CreateFileW(wide, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return -1;
    }
    const DWORD refused = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                          FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK ||
        (!fresh && (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & refused) ||
                    !SetEndOfFile(h)))) {
        CloseHandle(h);
        return -1;
    }
    return win_result(h);
}

void close_file(int handle) {
    CloseHandle(win_handle(handle));
}

int name_is_reserved(const char* name) {
    return windows_name_reserved(name, 0);
}

FarCount read_bytes(int handle, FarPtr buffer, FarCount count) {
    if (win_out_console) out_flush();
    FarCount done = 0;
    while (done < count) {
        DWORD k;
        if (!ReadFile(win_handle(handle), buffer + done, count - done, &k, nullptr) || k == 0) break;
        done += k;
    }
    return done;
}

static uint32_t win_write_all(HANDLE h, const unsigned char* p, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        DWORD k;
        if (!WriteFile(h, p + done, count - done, &k, nullptr) || k == 0) break;
        done += k;
    }
    return done;
}

FarCount write_bytes(int handle, FarPtr buffer, FarCount count) {
    if (win_out_console) out_flush();
    return win_write_all(win_handle(handle), buffer, count);
}

uint32_t seek(int handle, int64_t distance, int origin) {
    LARGE_INTEGER d, to;
    d.QuadPart = distance;
    DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    if (!SetFilePointerEx(win_handle(handle), d, &to, method)) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(to.QuadPart);
}

uint64_t file_length(int handle) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(win_handle(handle), &size)) return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

static WORD win_clamp(int v, int lo, int hi) {
    return static_cast<WORD>(v < lo ? lo : v > hi ? hi : v);
}

// The archive's date and time are local time. Out-of-range fields are
// brought into range, and a day past the end of its month runs on into the
// next, as on the other targets; the time-zone rules are those in force in
// that year, so a summer date is taken as summer time whatever today is.
void set_file_time(int handle, uint16_t dos_time, uint16_t dos_date) {
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(1980 + (dos_date >> 9));
    local.wMonth = win_clamp((dos_date >> 5) & 15, 1, 12);
    local.wDay = 1;
    local.wHour = win_clamp(dos_time >> 11, 0, 23);
    local.wMinute = win_clamp((dos_time >> 5) & 63, 0, 59);
    local.wSecond = win_clamp((dos_time & 31) * 2, 0, 58);
    FILETIME t;
    if (!SystemTimeToFileTime(&local, &t)) return;
    ULARGE_INTEGER ticks;
    ticks.LowPart = t.dwLowDateTime;
    ticks.HighPart = t.dwHighDateTime;
    ticks.QuadPart += static_cast<uint64_t>(win_clamp(dos_date & 31, 1, 31) - 1) * 864000000000u;
    t.dwLowDateTime = ticks.LowPart;
    t.dwHighDateTime = ticks.HighPart;
    TIME_ZONE_INFORMATION zone;
    SYSTEMTIME utc;
    if (!FileTimeToSystemTime(&t, &local) || !GetTimeZoneInformationForYear(local.wYear, nullptr, &zone) ||
        !TzSpecificLocalTimeToSystemTime(&zone, &local, &utc) || !SystemTimeToFileTime(&utc, &t))
        return;
    SetFileTime(win_handle(handle), nullptr, &t, &t);
}

int to_upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Standard output.
static unsigned char win_out_bytes[512];
static uint16_t win_out_pending;
static unsigned char win_out_last;

void out_flush() {
    if (win_out_pending == 0) return;
    WCHAR text[sizeof win_out_bytes];
    win_glyphs(win_out_bytes, win_out_pending, text);
    if (win_out_console) {
        // Byte 0 (the echo of a key without a character) shows as the blank
        // it is on a PC screen.
        for (uint16_t i = 0; i < win_out_pending; i++)
            if (text[i] == 0) text[i] = L' ';
        DWORD k;
        WriteConsoleW(win_out, text, win_out_pending, &k, nullptr);
    } else {
        // A log, in UTF-8.
        unsigned char utf8[3 * sizeof win_out_bytes];
        win_write_all(win_out, utf8,
                      WideCharToMultiByte(CP_UTF8, 0, text, win_out_pending, reinterpret_cast<char*>(utf8),
                                          sizeof utf8, nullptr, nullptr));
    }
    win_out_pending = 0;
}

int out_draws_progress() {
    return win_out_console;
}

static void win_out_put(unsigned char b) {
    if (win_out_pending == sizeof win_out_bytes) out_flush();
    win_out_bytes[win_out_pending++] = b;
}

void out_to_error() {
    out_flush();
    win_use_output(STD_ERROR_HANDLE);
}

void out_byte(unsigned char b) {
    // A log keeps no control bytes but its line ends.
    if (!win_out_console && ((b < 0x20 && b != '\n') || b == 0x7F)) return;
    if (b == '\n') win_out_put('\r');
    win_out_put(b);
    // A progress cell: the full block, or the half block once the cursor is
    // back on it.
    if (win_out_console && (b == 219 || (b == '\b' && win_out_last == 221))) out_flush();
    win_out_last = b;
}

// Keyboard. On the console the key comes from the input records, which
// leaves the console's modes alone: nothing to restore, whatever ends the
// run. Releases and the shift, control, alt, lock and Windows keys are no
// answer; a key without a character (a function or cursor key) is 0.
static uint16_t win_console_key() {
    for (;;) {
        INPUT_RECORD r;
        DWORD n;
        if (!ReadConsoleInputW(win_in, &r, 1, &n) || n == 0) return 0;
        if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
        WORD vk = r.Event.KeyEvent.wVirtualKeyCode;
        if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_CAPITAL ||
            vk == VK_NUMLOCK || vk == VK_SCROLL || vk == VK_LWIN || vk == VK_RWIN)
            continue;
        return win_cp437_byte(r.Event.KeyEvent.uChar.UnicodeChar);
    }
}

uint16_t wait_key() {
    out_flush();
    DWORD mode;
    if (GetConsoleMode(win_in, &mode)) return win_console_key();
    unsigned char c;
    DWORD n;
    if (!ReadFile(win_in, &c, 1, &n, nullptr) || n != 1) return 0;
    return c;
}

void exit_program(int status) {
    out_flush();
    ExitProcess(static_cast<UINT>(status));
}
