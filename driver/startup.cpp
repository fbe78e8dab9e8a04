// Start-up: read the options, size and allocate the buffers, open the
// program's own file, enter the directory of -d, print the banner, set the
// reader at the archive and hand over to the walk. The run's state is one
// record on this function's stack, passed on by address.
#include "driver/startup.h"

#include <string.h>

#include "driver/dir_reason.h"
#include "driver/extract.h"
#include "console/console.h"
#include "platform/platform.h"

PLATFORM_CONFIG_PLACE ConfigRecord config_record = {
    {CONFIG_SIGNATURE_BYTES(CONFIG_BYTE)}, {{CONFIG_FRESH_OFFSET_BYTES(CONFIG_BYTE)}, {CONFIG_FRESH_NAME_BYTES(CONFIG_BYTE)}}};

int32_t startup_buffer_size(uint32_t free_bytes) {
    int32_t n = static_cast<int32_t>(free_bytes >> 1) - 1000;
    return n > 65000 ? 65000 : n;
}

// The file the system names is trusted once the block at its place in
// that file is the one in memory: a file of another name or in another
// directory is then still this program file.
int startup_open_self() {
    int handle = open_self();
    if (handle >= 0) {
        ConfigBlock on_disk;
        seek(handle, image_file_offset(&config_block), 0);
        if (read_bytes(handle, far_near(&on_disk), CONFIG_BLOCK_SIZE) == CONFIG_BLOCK_SIZE &&
            memcmp(&on_disk, &config_block, CONFIG_BLOCK_SIZE) == 0)
            return handle;
        close_file(handle);
    }
    return open_read(config_block.self_name);
}

int startup_run(int argc, char** argv) {
    platform_start(argc, argv);
    ExtractRun run;
    Options* o = &run.options;
    int parsed = options_parse(o);
    if (parsed != OPTIONS_RUN) {
        if (parsed == OPTIONS_BAD) {
            out_to_error();
            options_complain(o);
        }
        options_usage(config_block.self_name);
        return parsed == OPTIONS_BAD ? 2 : 0;
    }
    int32_t n = startup_buffer_size(free_memory());
    FarCount unit = static_cast<FarCount>(n);
    FarPtr in_buffer = FarPtr();
    run.out_buffer = FarPtr();
    if (n > 0) {
        in_buffer = alloc_buffer(unit);
        run.out_buffer = alloc_buffer(static_cast<FarCount>(unit * SFX_OUTPUT_UNITS));
    }
    if (n <= 0 || !in_buffer || !run.out_buffer) {
        print_problem("unable to allocate buffers");
        return 1;
    }
    run.unit = unit;
    int handle = startup_open_self();
    if (handle < 0) {
        print_text("Could not open ");
        print_line(config_block.self_name);
        return 1;
    }
    if (o->dir && o->mode == RUN_EXTRACT) {
        int reason = enter_directory(o->dir);
        if (reason != DIR_USABLE) {
            print_text("Cannot use directory ");
            print_text(o->dir);
            print_text(": ");
            print_line(dir_reason_text(reason));
            return 1;
        }
    }
    if (!o->quiet) {
        static const char* const banners[] = {"Extracting files from ", "Listing files in ", "Testing files in "};
        print_text(banners[o->mode]);
        print_line(config_block.self_name);
    }
    run.self_name = config_block.self_name;
    arc_begin(&run.arc, handle, in_buffer, unit, arc_le32(config_block.archive_offset));
    return extract_walk(&run);
}
