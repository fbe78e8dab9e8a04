// The entry record's start and the one way into the decoders (see entry.h).
#include "decode/entry.h"

#include "decode/lru_lzw.h"
#include "decode/lzw.h"
#include "decode/stored.h"

// Judges what the decoder left; an entry that stopped early leaves the
// run-length stage as it was found.
static DecodeResult decode_judge(DecodeEntry* e, RleState found) {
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

DecodeResult decode_entry(DecodeEntry* e) {
    return decode_with(e, lzw_decode, lru_lzw_decode);
}

DecodeResult decode_entry_reference(DecodeEntry* e) {
    return decode_with(e, lzw_decode_reference, lru_lzw_decode_reference);
}
