// The entry record's start, the progress count, and the one way into the
// decoders (see entry.h): the dispatch by packing type, to the path the
// build has (decode/config.h) or to the reference paths.
#include "decode/entry.h"

#include "decode/lru_lzw.h"
#include "decode/lzw.h"
#include "decode/sink.h"
#include "decode/stored.h"
#if DECODE_FAST
#include "decode/lru_fast.h"
#include "decode/lzw_fast.h"
#endif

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

// Brings the file to where the plain copy stands before the verdict, ends
// the cells, and judges what the decoder left; an entry that stopped early
// leaves the run-length stage as it was found.
static DecodeResult decode_judge(DecodeEntry* e, RleState found) {
    source_close(&e->in);
    sink_catch_up(e->out);
    if (e->out->failed) e->stop = DECODE_STOP_WRITE;
    if (e->progress.begun && e->stop != DECODE_STOP_WRITE && e->show)
        e->show(DECODE_CELLS_END, e->progress.half_steps);
    // By DecodeStop: going, bound, write, width.
    static const DecodeResult stopped[] = {DECODE_WHOLE, DECODE_DAMAGED, DECODE_WRITE_FAILED, DECODE_TOO_MANY_BITS};
    if (e->stop != DECODE_GOING) {
        e->rle = found;
        return stopped[e->stop];
    }
    return e->output_left == 0 && e->crc == e->header_crc ? DECODE_WHOLE : DECODE_DAMAGED;
}

// Runs the decoder of the packing type, from the set given, and judges what
// it wrote. Inline, so that the set becomes direct calls.
static inline __attribute__((always_inline)) DecodeResult decode_with(DecodeEntry* e,
                                                                      void (*lzw)(DecodeEntry*, LzwType),
                                                                      void (*lru)(DecodeEntry*)) {
    RleState found = e->rle;
    switch (e->packing_type) {
    case 8: lzw(e, LZW_TYPE8); break;
    case 9: lzw(e, LZW_TYPE9); break;
    case 10: lru(e); break;
    default: copy_stored(e); break;
    }
    return decode_judge(e, found);
}

DecodeResult decode_entry_reference(DecodeEntry* e) {
    return decode_with(e, lzw_decode_reference, lru_lzw_decode_reference);
}

DecodeResult decode_entry(DecodeEntry* e) {
#if DECODE_FAST
    return decode_with(e, lzw_decode_fast, lru_lzw_decode_fast);
#else
    return decode_entry_reference(e);
#endif
}
