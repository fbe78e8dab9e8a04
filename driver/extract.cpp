// Entry extraction.
//
// The order is fixed: refuse unknown packing types, refuse names that could
// reach outside the current directory and the program's own file, ask
// before replacing anything that exists (or answer as -o or -n says),
// create the file, print the entry line with its five-dot placeholder,
// decode, print the verdict over the placeholder, flush, stamp the
// archive's date and time, close. Under -q the entry line is left out, and
// the decoder's progress too, unless the verdict is a problem.
#include "driver/extract.h"

#include "bufio/bufio.h"
#include "decode/lru_lzw.h"
#include "decode/lzw.h"
#include "decode/stored.h"
#include "console/console.h"
#include "driver/options.h"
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

// Control bytes shown as '?', so that a name cannot drive the terminal.
void extract_print_name(const char* name) {
    for (int i = 0; i < ARC_NAME_SIZE && name[i]; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        print_char(c < 0x20 || c == 0x7F ? '?' : c);
    }
}

static int extract_refuse_open(const ArcHeader* h) {
    print_text("Unable to open ");
    extract_print_name(h->name);
    print_char('\n');
    return EXTRACT_FAILED;
}

static void extract_line_start(const ArcHeader* h) {
    print_text("Extracting ");
    extract_print_name(h->name);
    print_text(" - ");
}

// Whether an existing file of the entry's name is to be replaced: the
// question, or the answer that -o or -n gives, shown as if typed.
static int extract_may_replace(const ArcHeader* h) {
    int key = options.replace == REPLACE_ALL ? 'y' : 'n';
    if (options.replace == REPLACE_ASK || !options.quiet) {
        extract_print_name(h->name);
        print_text(" exists.  Overwrite it? ");
        if (options.replace == REPLACE_ASK) key = wait_key() & 0xFF;
        print_char(key);
        print_char('\n');
    }
    return to_upper(key) == 'Y';
}

int extract_entry(const ArcHeader* h) {
    if (h->packing_type > 10) {
        print_text("Unable to extract ");
        extract_print_name(h->name);
        print_text("unfamiliar packing type.\n");
        return EXTRACT_FAILED;
    }
    if (h->packing_type >= 3 && h->packing_type <= 7) {
        print_text("Illegal packtype in ");
        extract_print_name(h->name);
        print_text(" for self-extract.\n");
        return EXTRACT_FAILED;
    }
    if (!extract_name_is_safe(h->name)) return extract_refuse_open(h);
    // Written, the running program would be lost with every later entry.
    if (is_own_file(h->name, config_block.self_name, in_file.fd)) return extract_refuse_open(h);
    if (file_exists(h->name) && !extract_may_replace(h)) return EXTRACT_KEPT;
    int handle = create_file(h->name, 0);
    if (handle < 0) return extract_refuse_open(h);
    out_file.fd = handle;
    bf_init(&out_file, out_buffer, buffer_capacity);
    if (!options.quiet) {
        extract_line_start(h);
        print_text(".....\b\b\b\b\b");
    }
    out_set_muted(options.quiet);
    uint16_t crc = decode_entry(h->compressed_size, h->packing_type);
    out_set_muted(0);
    int whole = crc == h->crc;
    if (!whole && options.quiet) extract_line_start(h);
    if (!whole || !options.quiet) print_line(whole ? "finished." : "CRC mismatch, file damaged.");
    bf_flush(&out_file);
    set_file_time(handle, h->time, h->date);
    close_file(handle);
    return whole ? EXTRACT_WHOLE : EXTRACT_FAILED;
}
