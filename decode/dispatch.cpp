// The one way into the decoders (see dispatch.h): the dispatch by packing
// type, to the path the build has (decode/config.h) or to the reference
// paths, and the verdict on what the decoder left. The decoders report
// their progress to entry.cpp, so no call runs back here.
#include "decode/dispatch.h"

#include "decode/lru_lzw.h"
#include "decode/lzw.h"
#include "decode/sink.h"
#include "decode/stored.h"
#if DECODE_FAST
#include "decode/lru_fast.h"
#include "decode/lzw_fast.h"
#endif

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
