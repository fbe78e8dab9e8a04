// The sink's slow path (see sink.h): the window is full, or shut.
#include "decode/sink.h"

// A window ends where the buffer or the bound does: with room left under
// the bound, the buffer is full, and the byte goes in as the first of the
// next buffer.
void sink_put_slow(SinkWindow* w, unsigned char b) {
    sink_close(w);
    DecodeEntry* e = w->entry;
    if (e->stop == DECODE_GOING) {
        if (e->output_left == 0) {
            e->stop = DECODE_STOP_BOUND;
        } else {
            bf_flush_put(b, e->out);
            e->crc = crc16_update(e->crc, b);
            e->output_left--;
            if (e->out->failed) e->stop = DECODE_STOP_WRITE;
        }
    }
    sink_open(w, e);
}
