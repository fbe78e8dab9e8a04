// Entry extraction.
//
// The order is fixed: refuse unknown packing types, refuse names that could
// reach outside the current directory and the program's own file, ask
// before replacing anything that exists (or answer as -o or -n says),
// create the file, print the entry line with its five-dot placeholder,
// decode, print the verdict over the placeholder, flush, stamp the
// archive's date and time, close. Under -q the entry line is left out, and
// the decoder's progress too, unless the verdict is a problem. Under -t
// the entry is decoded into a sink that keeps nothing, with no file and no
// question.
//
// The progress cells are drawn here from what the decoders count
// (`extract_show`). When an LZW decoder starts, the five dots of the entry
// line are printed again, over themselves: the console bytes are those the
// program has always written, which logs of its runs are compared with,
// and a stored entry, which draws no cells, still shows its five dots.
// Where standard output does not show drawing (a log on Linux or Windows),
// nothing is drawn: the line is the name and the verdict.
#include "driver/extract.h"

#include "bufio/bufio.h"
#include "decode/entry.h"
#include "decode/sink.h"
#include "console/console.h"
#include "console/progress.h"
#include "driver/options.h"
#include "driver/startup.h"
#include "platform/platform.h"

unsigned char extract_rle_last;

int extract_name_is_safe(const char* name) {
    if (!extract_name_is_bare(name)) return 0;
    return !name_is_reserved(name);
}

// Control bytes shown as '?', so that a name cannot drive the terminal.
void extract_print_name(const char* name) {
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
    extract_print_name(h->name);
    print_char('\n');
    return EXTRACT_FAILED;
}

static void extract_line_start(const ArcHeader* h, const char* doing) {
    print_text(doing);
    extract_print_name(h->name);
    print_text(" - ");
}

void extract_show(DecodeEvent event, int half_steps) {
    if (event == DECODE_CELLS_BEGIN) progress_placeholder();
    else if (event == DECODE_CELL) progress_cell(half_steps);
    else progress_close(half_steps);
}

// Decodes the entry into the sink over `fd` (a file, or SINK_DISCARD) with
// the entry line ("Extracting " or "Testing ", the name) and its verdict,
// then writes the rest; EXTRACT_WHOLE or EXTRACT_FAILED. A write that falls
// short ends the run.
static int extract_decode(const ArcHeader* h, const char* doing, int fd) {
    if (!options.quiet) {
        extract_line_start(h, doing);
        if (out_draws_progress()) progress_placeholder();
    }
    DecodeSink sink;
    sink_begin(&sink, fd, out_buffer, buffer_capacity, SFX_OUTPUT_UNITS);
    DecodeEntry e;
    decode_begin(&e, &in_file, &sink, h->packing_type, h->compressed_size, h->unpacked_size, h->crc,
                 extract_rle_last);
    if (!options.quiet && out_draws_progress()) e.show = extract_show;
    DecodeResult result = decode_entry(&e);
    extract_rle_last = e.rle.last;
    if (result == DECODE_WRITE_FAILED) extract_write_failed();
    int whole = result == DECODE_WHOLE;
    if (whole) {
        if (!options.quiet) print_line("finished.");
    } else {
        if (options.quiet) extract_line_start(h, doing);
        if (result == DECODE_TOO_MANY_BITS) {
            print_text("packed with too many bits (");
            print_number(e.width_limit);
            print_char(')');
        }
        print_line("CRC mismatch, file damaged.");
    }
    sink_flush(&sink);
    if (sink.failed) extract_write_failed();
    return whole ? EXTRACT_WHOLE : EXTRACT_FAILED;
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
    if (options.mode == RUN_TEST) return extract_decode(h, "Testing ", SINK_DISCARD);
    if (!extract_name_is_safe(h->name)) return extract_refuse_open(h);
    // Written, the running program would be lost with every later entry.
    if (is_own_file(h->name, config_block.self_name, in_file.fd)) return extract_refuse_open(h);
    if (file_exists(h->name) && !extract_may_replace(h)) return EXTRACT_KEPT;
    int handle = create_file(h->name, 0);
    if (handle < 0) return extract_refuse_open(h);
    int whole = extract_decode(h, "Extracting ", handle);
    set_file_time(handle, h->time, h->date);
    close_file(handle);
    return whole;
}
