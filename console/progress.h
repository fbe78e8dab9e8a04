// The five-cell progress indicator that the LZW decoders draw while an entry
// decodes: ten half steps, each due once another tenth (at least 100 bytes)
// of the compressed input has been consumed.
#pragma once

#include <stdint.h>

struct ProgressState {
    uint32_t step;      // compressed bytes per half cell, at least 100
    int64_t threshold;  // next half cell once the remaining count is at or below
    int16_t half_steps;
};

void progress_begin(ProgressState* p, uint32_t compressed_size);
void progress_draw(ProgressState* p);
void progress_end(ProgressState* p);

// Called once per decoded code; the common case is one comparison.
inline void progress_step(ProgressState* p, int64_t remaining) {
    if (remaining <= p->threshold) progress_draw(p);
}
