// The extractor built a second time with the decoders' byte paths alone (the
// paths the DOS image runs), as a shared library whose own symbols are all
// hidden but this one, so that it lives beside the normal build in one
// process with state of its own. fuzz_compare runs both on every input.
#pragma once

#include "fuzz/fuzz_common.h"

extern "C" FuzzDecodeRun byte_paths_decode_run(int in_fd, int out_fd, int console_fd, uint16_t capacity,
                                               uint32_t size, unsigned char type, unsigned char rle_last,
                                               uint64_t write_limit);
