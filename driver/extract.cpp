// Entry extraction.
//
// The order is fixed: refuse unknown packing types, refuse names that could
// reach outside the current directory, ask before replacing anything that
// exists, create the file, print the entry line with its five-dot
// placeholder, decode, print the verdict over the placeholder, flush, stamp
// the archive's date and time, close.
#include "driver/extract.h"

#include "bufio/bufio.h"
#include "decode/lru_lzw.h"
#include "decode/lzw.h"
#include "decode/stored.h"
#include "console/console.h"
#include "driver/startup.h"
#include "platform/platform.h"

uint16_t decode_entry(uint32_t compressed_size, unsigned char packing_type) {
    switch (packing_type) {
    case 8: return lzw_decode(compressed_size, 0);
    case 9: return lzw_decode(compressed_size, 1);
    case 10: return lru_lzw_decode(compressed_size);
    default: return copy_stored(compressed_size);
    }
}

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
    uint16_t crc = decode_entry(h->compressed_size, h->packing_type);
    print_line(crc == h->crc ? "finished." : "CRC mismatch, file damaged.");
    bf_flush(&out_file);
    set_file_time(handle, h->time, h->date);
    close_file(handle);
    return 0;
}
