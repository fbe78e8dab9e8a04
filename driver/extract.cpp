// The extractor's walk and entry extraction.
//
// The walk reads one header after another through the reader core and
// hands each entry on (extraction, test or listing); a damaged header ends
// the run with its message, an archive that goes on past the end of the
// file or past ARC_FILE_LIMIT with status 1. It keeps the run's verdict for
// the exit status and the listing's totals.
//
// An entry's order is fixed: refuse unknown packing types, refuse names
// that could reach outside the current directory and the program's own
// file (under -t too, so that a test passes only what extraction writes),
// ask before replacing anything that exists (or answer as -o or -n says),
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

#include "decode/sink.h"
#include "console/console.h"
#include "console/progress.h"
#include "driver/listing.h"
#include "platform/platform.h"

int extract_name_is_safe(const char* name) {
    if (!arc_name_is_bare(name)) return 0;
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
static int extract_write_failed() {
    print_line("Disk full or disk error");
    return EXTRACT_STOP;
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
// then writes the rest; EXTRACT_WHOLE, EXTRACT_FAILED or EXTRACT_STOP.
static int extract_decode(ExtractRun* run, const char* doing, int fd) {
    const ArcHeader* h = &run->arc.entry.header;
    int quiet = run->options.quiet;
    int draws = !quiet && out_draws_progress();
    if (!quiet) {
        extract_line_start(h, doing);
        if (draws) progress_placeholder();
    }
    DecodeSink sink;
    sink_begin(&sink, fd, run->out_buffer, run->unit, SFX_OUTPUT_UNITS);
    int verdict = arc_decode(&run->arc, &sink, draws ? extract_show : nullptr);
    if (verdict == ARC_WRITE_FAILED) return extract_write_failed();
    if (verdict == ARC_WHOLE) {
        if (!quiet) print_line("finished.");
    } else {
        if (quiet) extract_line_start(h, doing);
        if (verdict == ARC_TOO_MANY_BITS) {
            print_text("packed with too many bits (");
            print_number(run->arc.width_limit);
            print_char(')');
        }
        print_line("CRC mismatch, file damaged.");
    }
    sink_flush(&sink);
    if (sink.failed) return extract_write_failed();
    return verdict == ARC_WHOLE ? EXTRACT_WHOLE : EXTRACT_FAILED;
}

// Whether an existing file of the entry's name is to be replaced: the
// question, or the answer that -o or -n gives, shown as if typed.
static int extract_may_replace(const Options* o, const ArcHeader* h) {
    int key = o->replace == REPLACE_ALL ? 'y' : 'n';
    if (o->replace == REPLACE_ASK || !o->quiet) {
        extract_print_name(h->name);
        print_text(" exists.  Overwrite it? ");
        if (o->replace == REPLACE_ASK) key = wait_key() & 0xFF;
        print_char(key);
        print_char('\n');
    }
    return to_upper(key) == 'Y';
}

int extract_entry(ExtractRun* run) {
    const ArcHeader* h = &run->arc.entry.header;
    int refusal = arc_refusal(h);
    if (refusal == ARC_UNFAMILIAR_TYPE) {
        print_text("Unable to extract ");
        extract_print_name(h->name);
        print_text("unfamiliar packing type.\n");
        return EXTRACT_FAILED;
    }
    if (refusal == ARC_ILLEGAL_TYPE) {
        print_text("Illegal packtype in ");
        extract_print_name(h->name);
        print_text(" for self-extract.\n");
        return EXTRACT_FAILED;
    }
    // Written, the running program would be lost with every later entry.
    if (!extract_name_is_safe(h->name) || is_own_file(h->name, run->self_name, run->arc.file.fd))
        return extract_refuse_open(h);
    if (run->options.mode == RUN_TEST) return extract_decode(run, "Testing ", SINK_DISCARD);
    if (file_exists(h->name) && !extract_may_replace(&run->options, h)) return EXTRACT_KEPT;
    int handle = create_file(h->name, 0);
    if (handle < 0) return extract_refuse_open(h);
    int done = extract_decode(run, "Extracting ", handle);
    if (done != EXTRACT_STOP) set_file_time(handle, h->time, h->date);
    close_file(handle);
    return done;
}

static int extract_list_entry(const ArcHeader* h, ListTotals* totals) {
    char line[LIST_LINE_SIZE];
    list_entry(line, h, totals);
    print_text(line);
    extract_print_name(h->name);
    print_char('\n');
    return EXTRACT_WHOLE;
}

static void extract_list_totals(const ListTotals* totals) {
    char line[LIST_LINE_SIZE];
    list_totals(line, totals);
    print_text(line);
}

int extract_walk(ExtractRun* run) {
    ListTotals totals = {0, 0, 0, 0};
    int listing = run->options.mode == RUN_LIST;
    if (listing && !run->options.quiet) print_text(list_heading);
    int status = 0;
    for (;;) {
        int found = arc_next(&run->arc);
        if (found == ARC_CORRUPT || found == ARC_CUT_HEADER) {
            print_problem(found == ARC_CORRUPT ? "ARCfile corrupt!" : "ARCfile corrupt.");
            return 1;
        }
        if (found != ARC_ENTRY) {
            if (found != ARC_END && found != ARC_END_OF_FILE) status = 1;
            break;
        }
        int done = listing ? extract_list_entry(&run->arc.entry.header, &totals) : extract_entry(run);
        if (done == EXTRACT_STOP) return 1;
        if (done == EXTRACT_FAILED) status = 1;
    }
    if (listing && !run->options.quiet) extract_list_totals(&totals);
    return status;
}
