// Stored copy: the entry's bytes go unchanged from the input into the
// sink's buffer, as much as it has room for in one read straight from the
// file, with the CRC taken over each window. When the buffer is full the
// next byte is read alone and handed to the sink, which writes the buffer
// by its rule (decode/sink.h), so a full disk is met where the plain
// buffered copy meets it.
#include "decode/stored.h"

#include "decode/sink.h"

void copy_stored(DecodeEntry* e) {
    uint32_t count = e->compressed_size;
    // More bytes than the file may have: the copy stops at the bound.
    int bounded = count > e->output_left;
    if (bounded) count = e->output_left;
    SinkWindow w;
    sink_open(&w, e);
    while (count > 0) {
        // Under the bound, so a full window is a full buffer.
        FarCount room = static_cast<FarCount>(w.limit - w.next);
        if (room == 0) {
            unsigned char b = 0;
            if (source_copy(&e->in, far_near(&b), 1) == 0) break;
            sink_put(&w, b);
            count--;
            if (e->stop != DECODE_GOING) break;
            continue;
        }
        FarCount want = count < room ? static_cast<FarCount>(count) : room;
        FarCount got = source_copy(&e->in, w.next, want);
        w.next += got;
        count -= got;
        if (got != want) break;
    }
    sink_close(&w);
    if (bounded && e->stop == DECODE_GOING) e->stop = DECODE_STOP_BOUND;
}
