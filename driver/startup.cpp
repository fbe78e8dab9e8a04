// Start-up: read the options, size and allocate the buffers, open the
// program's own file, enter the directory of -d, print the banner, position
// `in_file` at the archive and hand over to the walk.
#include "driver/startup.h"

#include <string.h>

#include "bufio/bufio.h"
#include "driver/archive.h"
#include "driver/listing.h"
#include "driver/options.h"
#include "console/console.h"
#include "platform/platform.h"

// Unconfigured: "SFX" 0xA5, then "NOTCONF.SFX", its NUL and 0xA5, a pattern
// that nothing else in the image produces. The builder looks for exactly
// these 17 bytes. The signature in front must match `locate_signature`.
PLATFORM_CONFIG_PLACE ConfigRecord config_record = {{0xA5, 'S', 'F', 'X', 'B', 'L', 'K', 0x5A},
                                                    {{0x53, 0x46, 0x58, 0xA5},
                                                     {'N', 'O', 'T', 'C', 'O', 'N', 'F', '.', 'S', 'F', 'X', 0,
                                                      '\xA5'}}};

uint16_t buffer_capacity;
FarPtr in_buffer;
FarPtr out_buffer;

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

// The reasons one after another, each ended by its NUL, in the order of
// platform.h.
const char* startup_dir_reason(int reason) {
    const char* text = "Not a directory\0Permission denied\0No such file or directory\0File name too long\0"
                       "No space left on device\0Input/output error";
    while (--reason > 0)
        while (*text++) {}
    return text;
}

void startup_run(int argc, char** argv) {
    platform_start(argc, argv);
    int parsed = options_parse();
    if (parsed != OPTIONS_RUN) {
        if (parsed == OPTIONS_BAD) {
            out_to_error();
            options_complain();
        }
        options_usage(config_block.self_name);
        exit_program(parsed == OPTIONS_BAD ? 2 : 0);
    }
    int32_t n = startup_buffer_size(free_memory());
    buffer_capacity = static_cast<uint16_t>(n);
    if (n > 0) {
        in_buffer = alloc_buffer(buffer_capacity);
        out_buffer = alloc_buffer(static_cast<FarCount>(buffer_capacity * SFX_OUTPUT_UNITS));
    }
    if (n <= 0 || !in_buffer || !out_buffer)
        fatal_error("unable to allocate buffers");
    int handle = startup_open_self();
    if (handle < 0) {
        print_text("Could not open ");
        print_line(config_block.self_name);
        exit_program(1);
    }
    if (options.dir && options.mode == RUN_EXTRACT) {
        int reason = enter_directory(options.dir);
        if (reason != DIR_USABLE) {
            print_text("Cannot use directory ");
            print_text(options.dir);
            print_text(": ");
            print_line(startup_dir_reason(reason));
            exit_program(1);
        }
    }
    if (!options.quiet) {
        static const char* const banners[] = {"Extracting files from ", "Listing files in ", "Testing files in "};
        print_text(banners[options.mode]);
        print_line(config_block.self_name);
        if (options.mode == RUN_LIST) list_print_heading();
    }
    in_file.fd = handle;
    bf_init(&in_file, in_buffer, buffer_capacity);
    bf_seek(&in_file, arc_le32(config_block.archive_offset), 0);
    exit_program(walk_archive());
}
