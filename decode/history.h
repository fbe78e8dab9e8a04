// The history of decoded strings that the LZW accelerators copy from.
//
// Every string a decoder decodes is written into the history, and goes on
// from there to the output window in blocks (`history_send`): plain for
// packing type 9, through the run-length stage for packing types 8 and 10.
// A decoder keeps, per code, where the code's string was last written; while
// those bytes are still held, the next use of the code copies them instead
// of walking the code's chain one dependent load per byte. Positions are
// counted from 1 at the start of an entry (position 0 is never held, so a
// table can start out with every string "written" there); they are 32-bit,
// and before they could wrap a shift moves them all down (see
// `history_shift`).
//
// `history_bytes` holds the positions from `base` up to `now`, where the
// next string goes; those from `sent` on have not gone to the window yet.
// `history_shift` makes room for more strings: it sends what is pending and
// moves the last HISTORY_KEEP positions to the front, dropping the older
// ones; it is due once `now - base` passes HISTORY_FULL. Packing type 10
// keeps a slot number per position beside each byte (`history_slots`, see
// lru_lzw.cpp), moved with it, in a smaller history. The storage is static,
// so that its address costs the decoders no register, and shared by them:
// they never run at the same time.
//
// Sending in blocks changes nothing that can be seen: the window's bytes and
// the points where the output buffer is written (where a full disk stops
// the entry) and where the entry's bound is met follow from the bytes
// alone, and the decoders send everything pending before each progress cell
// they draw and at the end of the entry, so a write falls between the same
// two cells as if each string had gone to the window at once. After a send
// that stopped the entry, no cell is drawn and the decoder ends the entry:
// what it decoded past the stop is dropped unseen.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "decode/config.h"
#include "decode/rle.h"
#include "decode/sink.h"

#if DECODE_FAST

enum {
    HISTORY_SIZE = 1 << 18,   // positions held at most
    HISTORY_KEEP = 1 << 16,   // positions kept by a shift
    // With slots, a history of half the size: two more bytes a position,
    // and memory that does not grow with the archive is kept small. Half,
    // not a quarter: type 10 then walks a quarter fewer chains whose
    // strings have left the history, 2 to 4 % of its time on text; the
    // scan's count of visits (decode/lru_fast.cpp) allows no more.
    HISTORY_SLOTS_SIZE = HISTORY_SIZE / 2,
    HISTORY_SLOTS_KEEP = HISTORY_KEEP / 2,
    HISTORY_STRING = 8208,    // the longest string of any decoder, and more
    // Where `now - base` calls for a shift: room for a string and the 16
    // bytes that `history_copy` may store past it.
    HISTORY_FULL = HISTORY_SIZE - HISTORY_STRING - 16,
    HISTORY_SLOTS_FULL = HISTORY_SLOTS_SIZE - HISTORY_STRING - 16,
};

// Positions above this are moved down by the next shift.
static const uint32_t HISTORY_REBASE = 1u << 30;

struct History {
    uint32_t base;         // the oldest position held, at history_bytes[0]
    uint32_t now;          // the next position to be written
    uint32_t sent;         // the first position not yet sent to the window
    int through_rle;       // sent through the run-length stage
    int with_slots;        // history_slots is in use
};

extern unsigned char history_bytes[HISTORY_SIZE];
extern uint16_t history_slots[HISTORY_SLOTS_SIZE];

DECODE_INLINE void history_begin(History* h, int with_slots, int through_rle) {
    h->base = h->now = h->sent = 1;
    h->through_rle = through_rle;
    h->with_slots = with_slots;
}

// Sends the positions from `sent` up to `now` to the window.
void history_send(History* h, SinkWindow* w, RleState* r);
// Sends what is pending, then keeps only the last HISTORY_KEEP positions
// (HISTORY_SLOTS_KEEP with slots).
// Once `now` has passed HISTORY_REBASE it also moves every position down so
// that `base` is 1 again, and returns by how much; the decoder then moves
// the positions it keeps with `history_moved`. Otherwise it returns 0.
uint32_t history_shift(History* h, SinkWindow* w, RleState* r);

// A decoder's output: the history, which its strings are written into, and
// where it is sent. Out of a decoder's loop the fields live in memory; the
// loop keeps the history's in registers and hands the calls a copy.
struct HistoryOutput {
    History h;
    SinkWindow window;
    RleState rle;
};

// Sends what is pending, then takes the progress cell that is due
// (sink_cell) unless the send stopped the entry.
__attribute__((cold)) void history_progress(HistoryOutput* o);

// Whether the entry has stopped (see decode/entry.h).
DECODE_INLINE int history_stopped(const HistoryOutput* o) {
    return o->window.entry->stop != DECODE_GOING;
}

// n bytes (at least 1) from src to dst, sixteen a step: up to 15 bytes past
// the string are read and stored as well. src + n must not lie beyond dst,
// so the bytes of the string are all read before any of them is stored over.
DECODE_INLINE void history_copy(unsigned char* dst, const unsigned char* src, unsigned n) {
    unsigned i = 0;
    do {
        unsigned char chunk[16];
        memcpy(chunk, src + i, 16);
        memcpy(dst + i, chunk, 16);
        i += 16;
    } while (i < n);
}

// A position kept by a decoder, after a shift that moved the history's down
// by `moved`: one that the history no longer held becomes 0. Differences of
// held positions, and their order, stay as they were.
DECODE_INLINE uint32_t history_moved(uint32_t pos, uint32_t moved) {
    return pos > moved ? pos - moved : 0;
}

// Whether the string written at `pos` is still held. A string is copied
// only from where it was written before `now`, so its bytes are all held
// when its first one is.
DECODE_INLINE int history_holds(const History* h, uint32_t pos) {
    return pos >= h->base;
}

DECODE_INLINE unsigned char* history_at(const History* h, uint32_t pos) {
    return history_bytes + (pos - h->base);
}

DECODE_INLINE uint16_t* history_slot_at(const History* h, uint32_t pos) {
    return history_slots + (pos - h->base);
}

#endif
