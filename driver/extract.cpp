// Entry extraction.
//
// The order is fixed: refuse unknown packing types, refuse names that could
// reach outside the current directory, ask before replacing anything that
// exists, create the file, print the entry line with its five-dot
// placeholder, decode, print the verdict over the placeholder, flush, stamp
// the archive's date and time, close.
//
// The LZW decoders' progress indicator prints the five dots of the entry
// line again, over themselves, when it starts: the console bytes are those
// the program has always written, which logs of its runs are compared with,
// and a stored entry, which draws no cells, still shows its five dots.
#include "driver/extract.h"

#include "bufio/bufio.h"
#include "decode/entry.h"
#include "console/console.h"
#include "driver/startup.h"
#include "platform/platform.h"

unsigned char extract_rle_last;

int extract_name_is_safe(const char* name) {
    int len = 0;
    while (len < ARC_NAME_SIZE && name[len]) {
        unsigned char c = static_cast<unsigned char>(name[len]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return 0;
        len++;
    }
    if (len == 0 || len == ARC_NAME_SIZE) return 0;
    if (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.'))) return 0;
    return !name_is_reserved(name);
}

// An entry name from the archive: at most its 13 bytes, up to the NUL, with
// control bytes shown as '?' so that a name cannot drive the terminal.
static void print_name(const char* name) {
    for (int i = 0; i < ARC_NAME_SIZE && name[i]; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        print_char(c < 0x20 || c == 0x7F ? '?' : c);
    }
}

// The output file did not take what was written: the run ends, and the
// file keeps what reached it, without the archive's date and time.
[[noreturn]] static void extract_write_failed() {
    print_line("Disk full or disk error");
    exit_program(1);
}

static int extract_refuse_open(const ArcHeader* h) {
    print_text("Unable to open ");
    print_name(h->name);
    print_char('\n');
    return 1;
}

int extract_entry(const ArcHeader* h) {
    if (h->packing_type > 10) {
        print_text("Unable to extract ");
        print_name(h->name);
        print_text("unfamiliar packing type.\n");
        return 1;
    }
    if (h->packing_type >= 3 && h->packing_type <= 7) {
        print_text("Illegal packtype in ");
        print_name(h->name);
        print_text(" for self-extract.\n");
        return 1;
    }
    if (!extract_name_is_safe(h->name)) return extract_refuse_open(h);
    if (file_exists(h->name)) {
        print_name(h->name);
        print_text(" exists.  Overwrite it? ");
        uint16_t key = wait_key();
        print_char(key & 0xFF);
        print_char('\n');
        if (to_upper(key & 0xFF) != 'Y') return 1;
    }
    int handle = create_file(h->name, 0);
    if (handle < 0) return extract_refuse_open(h);
    out_file.fd = handle;
    bf_init(&out_file, out_buffer, buffer_capacity);
    print_text("Extracting ");
    print_name(h->name);
    print_text(" - .....\b\b\b\b\b");
    DecodeEntry e;
    decode_begin(&e, &in_file, &out_file, h->packing_type, h->compressed_size, h->unpacked_size, h->crc,
                 extract_rle_last);
    DecodeResult result = decode_entry(&e);
    extract_rle_last = e.rle.last;
    if (result == DECODE_WRITE_FAILED) extract_write_failed();
    if (result == DECODE_TOO_MANY_BITS) {
        print_text("packed with too many bits (");
        print_number(e.width_limit);
        print_char(')');
    }
    print_line(result == DECODE_WHOLE ? "finished." : "CRC mismatch, file damaged.");
    bf_flush(&out_file);
    if (out_file.failed) extract_write_failed();
    set_file_time(handle, h->time, h->date);
    close_file(handle);
    return 0;
}
