// Start-up: size and allocate the buffers, open the program's own file by
// its configured name, print the banner, position `in_file` at the archive
// and hand over to the walk.
#include "driver/startup.h"

#include "bufio/bufio.h"
#include "driver/archive.h"
#include "console/console.h"
#include "platform/platform.h"

// Unconfigured: "SFX" 0xA5, then "NOTCONF.SFX", its NUL and 0xA5, a pattern
// that nothing else in the image produces. The builder looks for exactly
// these 17 bytes. The signature in front must match `locate_signature`.
ConfigRecord config_record = {{0xA5, 'S', 'F', 'X', 'B', 'L', 'K', 0x5A},
                              {{0x53, 0x46, 0x58, 0xA5},
                               {'N', 'O', 'T', 'C', 'O', 'N', 'F', '.', 'S', 'F', 'X', 0, '\xA5'}}};

uint16_t buffer_capacity;
FarPtr in_buffer;
FarPtr out_buffer;

int32_t startup_buffer_size(uint32_t free_bytes) {
    int32_t n = static_cast<int32_t>(free_bytes >> 1) - 1000;
    return n > 65000 ? 65000 : n;
}

void startup_run() {
    platform_start();
    int32_t n = startup_buffer_size(free_memory());
    buffer_capacity = static_cast<uint16_t>(n);
    if (n > 0) {
        in_buffer = alloc_buffer(buffer_capacity);
        out_buffer = alloc_buffer(buffer_capacity);
    }
    if (n <= 0 || !in_buffer || !out_buffer)
        fatal_error("unable to allocate buffers");
    int handle = open_read(config_block.self_name);
    if (handle < 0) {
        print_text("Could not open ");
        print_line(config_block.self_name);
        exit_program(1);
    }
    print_text("Extracting files from ");
    print_line(config_block.self_name);
    in_file.fd = handle;
    bf_init(&in_file, in_buffer, buffer_capacity);
    bf_seek(&in_file, arc_le32(config_block.archive_offset), 0);
    exit_program(walk_archive());
}
