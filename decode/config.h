// Which decoding paths a build has.
//
// Every decoder has a reference path, its plain statement of the format,
// built everywhere. Where memory is flat and words are wide (SFX_WIDE, see
// platform/far.h) each decoder also has an accelerator that gives the same
// bytes faster, and the accelerator is the one that runs; a build that
// defines SFX_BYTE_PATHS has the reference paths alone. Every source whose
// code depends on the choice includes this header.
#pragma once

#include "platform/far.h"

#if SFX_WIDE && !defined(SFX_BYTE_PATHS)
#define DECODE_FAST 1
#else
#define DECODE_FAST 0
#endif

// Inline for certain, in the accelerators' loops: with a call left in their
// way, the loops' state would leave the registers.
#define DECODE_INLINE inline __attribute__((always_inline))
