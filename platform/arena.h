// The two stream buffers where an image keeps them in its own uninitialised
// data (Linux, Windows): they cost nothing in the file and cannot fail to
// be had. Room for the input buffer of at most 65000 bytes and the output
// buffer of SFX_OUTPUT_UNITS times that, each rounded up to 16, handed out
// in turn.
#pragma once

#include <stdint.h>

#include "platform/far.h"

enum { ARENA_BUFFER_ROOM = 65008 };

struct Arena {
    alignas(16) unsigned char bytes[(1 + SFX_OUTPUT_UNITS) * ARENA_BUFFER_ROOM];
    uint32_t used;
};

// `size` bytes of the arena, or 0 when it has no room left.
inline FarPtr arena_take(Arena* a, FarCount size) {
    uint32_t room = (size + 15u) & ~15u;
    if (room > sizeof a->bytes - a->used) return nullptr;
    FarPtr p = a->bytes + a->used;
    a->used += room;
    return p;
}
