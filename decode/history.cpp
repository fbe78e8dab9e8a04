// The history of decoded strings: its storage, sending and shift (see
// history.h).
#include "decode/history.h"

#if DECODE_FAST

unsigned char history_bytes[HISTORY_SIZE];
uint16_t history_slots[HISTORY_SLOTS_SIZE];

void history_send(History* h, SinkWindow* w, RleState* r) {
    const unsigned char* from = history_at(h, h->sent);
    size_t n = static_cast<size_t>(h->now - h->sent);
    if (h->through_rle) {
        rle_put_block(r, w, from, n);
    } else {
        sink_put_block(w, from, n);
    }
    h->sent = h->now;
}

uint32_t history_shift(History* h, SinkWindow* w, RleState* r) {
    history_send(h, w, r);
    uint32_t keep = h->with_slots ? HISTORY_SLOTS_KEEP : HISTORY_KEEP;
    // The send has brought `sent` up to `now`, so no byte dropped here is still waiting to go out.
    // `now - base` must be at least `keep`, or this unsigned difference wraps.
    uint32_t drop = h->now - keep - h->base;
    memmove(history_bytes, history_bytes + drop, keep);
    if (h->with_slots) memmove(history_slots, history_slots + drop, keep * sizeof history_slots[0]);
    h->base += drop;
    if (h->now <= HISTORY_REBASE) return 0;
    // `base` stands at `now - keep` here, so with 65536 positions kept, `base` becomes 1 and both
    // `now` and `sent` become 65537.
    uint32_t moved = h->base - 1;
    h->base = 1;
    h->now -= moved;
    h->sent -= moved;
    return moved;
}

void history_progress(HistoryOutput* o) {
    history_send(&o->h, &o->window, &o->rle);
    if (!history_stopped(o)) sink_cell(&o->window);
}

#endif
