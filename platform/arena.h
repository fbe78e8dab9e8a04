// The two stream buffers where an image keeps them in its own uninitialised
// data (Linux, Windows): they cost nothing in the file and cannot fail to
// be had. Room for the input buffer of at most 65000 bytes and the output
// buffer of SFX_OUTPUT_UNITS times that, each rounded up to 16: the input
// buffer (one unit at most) at the start, the output buffer (more) behind
// it, the same two to every run of a process (the fuzz targets run many).
#pragma once

#include <stdint.h>

#include "platform/far.h"

enum { ARENA_BUFFER_ROOM = 65008 };

struct Arena {
    alignas(16) unsigned char bytes[(1 + SFX_OUTPUT_UNITS) * ARENA_BUFFER_ROOM];
};

// `size` bytes of the arena, or 0 when it has no such room.
inline FarPtr arena_take(Arena* a, FarCount size) {
    if (size <= ARENA_BUFFER_ROOM) return a->bytes;
    return size <= sizeof a->bytes - ARENA_BUFFER_ROOM ? a->bytes + ARENA_BUFFER_ROOM : nullptr;
}
