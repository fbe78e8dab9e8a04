// Start-up: the configuration block and the entry point's steps.
//
// A program file is the extractor image with the archive appended; the
// `ConfigBlock` in the image's data says where the archive
// starts and the program file's own name, which the banner shows. The
// program opens its own file by the path the system started it from, and
// by that name where there is none, or where the file found there does not
// hold this very block. The builder finds the block by its unconfigured
// contents, which occur exactly once in a fresh image; in a configured one
// the signature in front of it finds it (driver/locate.h).
#pragma once

#include <stdint.h>

#include "platform/far.h"

enum { CONFIG_NAME_SIZE = 13, CONFIG_BLOCK_SIZE = 17 };

struct ConfigBlock {
    unsigned char archive_offset[4];  // little-endian
    char self_name[CONFIG_NAME_SIZE];
};

static_assert(sizeof(ConfigBlock) == CONFIG_BLOCK_SIZE, "the two fields lie back to back");

// The block as the image holds it: right behind a signature that occurs
// nowhere else in the image.
enum { CONFIG_SIGNATURE_SIZE = 8 };
struct ConfigRecord {
    unsigned char signature[CONFIG_SIGNATURE_SIZE];
    ConfigBlock block;
};

static_assert(sizeof(ConfigRecord) == CONFIG_SIGNATURE_SIZE + CONFIG_BLOCK_SIZE, "the block right behind");

// The record of a fresh image, written once here, byte by byte through
// `f`. Unconfigured, the block is "SFX" 0xA5, then "NOTCONF.SFX", its NUL
// and 0xA5, a pattern that nothing else in the image produces; the builder
// looks for exactly these 17 bytes. The tools find a configured block by
// the signature (driver/locate.h), which they keep only in a form that
// their own files do not hold as it stands; and no object but the image's
// own record holds these bytes, whatever the build's optimisation and
// debugging information.
#define CONFIG_SIGNATURE_BYTES(f) f(0xA5), f('S'), f('F'), f('X'), f('B'), f('L'), f('K'), f(0x5A)
#define CONFIG_FRESH_OFFSET_BYTES(f) f(0x53), f(0x46), f(0x58), f(0xA5)
#define CONFIG_FRESH_NAME_BYTES(f) \
    f('N'), f('O'), f('T'), f('C'), f('O'), f('N'), f('F'), f('.'), f('S'), f('F'), f('X'), f(0), f('\xA5')
#define CONFIG_BYTE(b) b

// The one record of the image that the builder writes, the program only
// reads it.
extern ConfigRecord config_record;
inline ConfigBlock& config_block = config_record.block;

// The input buffer's size, which is also the unit of the output's flush
// rule (decode/sink.h; the output buffer holds SFX_OUTPUT_UNITS of them):
// half the free memory less 1000 bytes, at most 65000; 0 or below means the
// buffers cannot be had.
int32_t startup_buffer_size(uint32_t free_bytes);
// The handle on the program's own file, or -1.
int startup_open_self();
// The whole run, with the command line of the program file (main's
// arguments, which only Linux uses); returns the exit status, for main to
// end the process with: 0 when the archive was read to its end and every
// entry came out whole or was kept by the answer, 1 otherwise, 2 for a
// usage error.
int startup_run(int argc, char** argv);
