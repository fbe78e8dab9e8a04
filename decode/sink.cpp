// The sink's writes and slow path (see sink.h).
#include "decode/sink.h"

#include "platform/platform.h"

void sink_begin(DecodeSink* s, int fd, FarPtr buffer, FarCount unit, unsigned units) {
    s->fd = fd;
    s->buf = buffer;
    s->unit = unit;
    s->size = static_cast<FarCount>(unit * units);
    s->used = s->written = 0;
    s->failed = 0;
}

// The buffer's bytes up to `to` into the file.
static void sink_write(DecodeSink* s, FarCount to) {
    FarCount n = static_cast<FarCount>(to - s->written);
    if (n == 0) return;
    if (!s->failed && s->fd != SINK_DISCARD && write_bytes(s->fd, s->buf + s->written, n) != n) s->failed = 1;
    s->written = to;
}

void sink_catch_up(DecodeSink* s) {
#if SFX_OUTPUT_UNITS > 1
    if (s->used != 0) sink_write(s, static_cast<FarCount>((s->used - 1) / s->unit * s->unit));
#else
    (void)s;
#endif
}

void sink_flush(DecodeSink* s) {
    sink_write(s, s->used);
    s->used = s->written = 0;
}

// A window ends where the buffer or the bound does: with room left under
// the bound, the buffer is full, and the byte after it has come.
void sink_put_slow(SinkWindow* w, unsigned char b) {
    sink_close(w);
    DecodeEntry* e = w->entry;
    if (e->stop == DECODE_GOING) {
        if (e->output_left == 0) {
            e->stop = DECODE_STOP_BOUND;
        } else {
            DecodeSink* s = e->out;
            sink_flush(s);
            far_put(s->buf, b);
            s->used = 1;
            e->crc = crc16_update(e->crc, b);
            e->output_left--;
            if (s->failed) e->stop = DECODE_STOP_WRITE;
        }
    }
    sink_open(w, e);
}

void sink_cell(SinkWindow* w) {
    sink_close(w);
    DecodeEntry* e = w->entry;
    sink_catch_up(e->out);
    if (e->out->failed) e->stop = DECODE_STOP_WRITE;
    if (e->stop == DECODE_GOING) decode_progress_step(e);
    sink_open(w, e);
}
