// The entry record's start and the progress count (see entry.h), which
// every decoder reports to; the dispatch by packing type is dispatch.cpp's.
#include "decode/entry.h"

void decode_begin(DecodeEntry* e, BufferedFile* in, DecodeSink* out, unsigned char packing_type,
                  uint32_t compressed_size, uint32_t original_size, uint16_t header_crc,
                  unsigned char rle_last) {
    e->packing_type = packing_type;
    e->compressed_size = compressed_size;
    e->original_size = original_size;
    e->header_crc = header_crc;
    source_open(&e->in, in);
    e->input_remaining = compressed_size;
    e->out = out;
    e->output_left = original_size;
    e->crc = 0;
    e->stop = DECODE_GOING;
    e->rle.escaped = 0;
    e->rle.last = rle_last;
    e->progress.threshold = INT64_MIN;
    e->progress.half_steps = 0;
    e->progress.begun = 0;
    e->show = nullptr;
}

void decode_progress_begin(DecodeEntry* e) {
    DecodeProgress* p = &e->progress;
    p->step = e->compressed_size / 10;
    if (p->step < 100) p->step = 100;
    p->threshold = static_cast<int64_t>(e->compressed_size) - p->step;
    p->begun = 1;
    if (e->show) e->show(DECODE_CELLS_BEGIN, 0);
}

void decode_progress_step(DecodeEntry* e) {
    DecodeProgress* p = &e->progress;
    p->half_steps++;
    // After the tenth half step nothing more is due for this entry.
    p->threshold = p->half_steps < 10 ? p->threshold - p->step : INT64_MIN;
    if (e->show) e->show(DECODE_CELL, p->half_steps);
}
