// Packing type 10's accelerator: the scan for the slot to reuse, without
// stores. It takes the slots `find_lru_code` takes (decode/lru_format.h).
//
// Why it is exact. The scan visits the slots in order, turn after turn,
// lowering each age it passes, and takes the first slot whose age it finds
// at 1: a slot given age a is taken on its a-th visit after, unless it is
// aged again first. The scan visits every slot once per 7935 visits, so if
// the scan had made V visits when the slot was given age a, it takes the
// slot on the visit whose count V' (this visit included) is the first past
// V + (a - 1) * 7935. Instead of the age, the accelerator keeps the stamp
// A = V - (4 - a) * 7935 (`lru_stamp_used`, `lru_stamp_defined`), and the
// slot is taken on the visit at which V' - A first passes 3 * 7935. No slot
// is visited a fifth time after it was aged 4 without being taken, so
// V' - A never passes 4 * 7935 and 16 bits of A are enough. Setting the
// ages of a chain to 4 stores the same stamp for each code. A turn that
// passes every slot without taking one (a full turn) lowers every age, as
// the count does, and ends on the first slot of the lowest age.
//
// Within a turn, the count at which a slot after `pos` is visited is
// `base` + the slot. The slots to be taken in this turn are found 64 at a
// time, from one look at a group of slots (`hits`), and kept while the scan
// takes them one by one: within a turn no slot becomes one to be taken (an
// age given now is passed in this turn at the earliest on its first visit),
// so a slot of `hits` either still is one or has been aged since, which
// one look at its stamp tells.
//
// `visits` counts the scan's visits for the decoder's check that a chain
// is unchanged (decode/lru_fast.cpp): as `base` + `pos`, but counting a
// full turn as four turns, since a full turn can take a slot of any age.
#pragma once

#include <stdint.h>

#include "decode/config.h"
#include "decode/lru_format.h"
#include "decode/x86/sse2.h"

enum { LRU_TAKEN = 3 * LRU_MAX_CODE };  // V' - A past this: the visit that takes the slot

struct LruScan {
    unsigned pos;          // the slot last taken (find_lru_code's scan_pos)
    uint32_t base;         // the count of visits less `pos`
    unsigned group;        // the first slot of the group of 64 that `hits` covers
    uint64_t hits;         // its slots after `pos` to be taken, when it was looked at
    uint32_t visits_base;  // as `base`, a full turn counting four
};

// The scan before the table is full; its first look is lru_scan_far's.
DECODE_INLINE void lru_scan_begin(LruScan* sc, unsigned scan_pos) {
    sc->pos = scan_pos;
    sc->base = sc->visits_base = 0u - scan_pos;
    sc->group = LRU_SLOTS;
    sc->hits = 0;
}

// Slots the scan has passed, modulo 2^32, a full turn counting four.
DECODE_INLINE uint32_t lru_visits(const LruScan* sc) {
    return sc->visits_base + sc->pos;
}

// The stamp of a slot given age 4 now, and of one given age 2.
DECODE_INLINE uint16_t lru_stamp_used(const LruScan* sc) {
    return static_cast<uint16_t>(sc->base + sc->pos);
}
DECODE_INLINE uint16_t lru_stamp_defined(const LruScan* sc) {
    return static_cast<uint16_t>(sc->base + sc->pos - 2 * LRU_MAX_CODE);
}

// V' - A for a visit of `slot` at the count `count`.
DECODE_INLINE unsigned lru_since(const uint16_t* stamp, unsigned slot, uint32_t count) {
    return static_cast<uint16_t>(count - stamp[slot]);
}

// Which of the 64 slots from `group` this turn's visits take.
DECODE_INLINE uint64_t lru_group_hits(const uint16_t* stamp, unsigned group, uint32_t base) {
#if defined(__SSE2__)
    return sse2_stamps_past(stamp + group, base + group, LRU_TAKEN);
#else
    uint64_t hits = 0;
    for (unsigned k = 0; k < 64; k++)
        hits |= static_cast<uint64_t>(lru_since(stamp, group + k, base + group + k) > LRU_TAKEN) << k;
    return hits;
#endif
}

// The scan from `pos` one slot at a time: the rest of the turn, then the
// next turn up to `pos`, then, when no slot was taken, the full turn's
// slot. Sets up `hits` for the slots after the new `pos`.
static __attribute__((cold, noinline)) unsigned lru_scan_far(LruScan* sc, const uint16_t* stamp) {
    unsigned start = sc->pos, slot = 0;
    for (unsigned p = start + 1; p <= LRU_MAX_CODE && slot == 0; p++)
        if (lru_since(stamp, p, sc->base + p) > LRU_TAKEN) slot = p;
    if (slot == 0) {
        sc->base += LRU_MAX_CODE;
        sc->visits_base += LRU_MAX_CODE;
        for (unsigned p = 1; p < start && slot == 0; p++)
            if (lru_since(stamp, p, sc->base + p) > LRU_TAKEN) slot = p;
    }
    if (slot != 0) {
        sc->pos = slot;
    } else {
        // A full turn, ending on `start`: the age each slot had when the
        // turn passed it, 5 less the turns begun since A. Those after
        // `start` were passed in the turn before.
        unsigned best_age = 256;
        for (unsigned k = 0, p = start; k < LRU_MAX_CODE; k++) {
            p = p == LRU_MAX_CODE ? 1 : p + 1;
            uint32_t count = sc->base + p - (p > start ? LRU_MAX_CODE : 0);
            unsigned age = 5 - (lru_since(stamp, p, count) + LRU_MAX_CODE - 1) / LRU_MAX_CODE;
            if (age < best_age) {
                slot = p;
                best_age = age;
            }
        }
        sc->visits_base += 3 * LRU_MAX_CODE;
    }
    sc->group = sc->pos & ~63u;
    sc->hits = lru_group_hits(stamp, sc->group, sc->base) & (~1ull << (sc->pos & 63));
    return slot;
}

// The slot to be redefined, as find_lru_code picks it: the next of `hits`
// still to be taken, or the next group's, or, past the last group,
// lru_scan_far's.
DECODE_INLINE unsigned lru_scan(LruScan* sc, const uint16_t* stamp) {
    for (;;) {
        if (__builtin_expect(sc->hits == 0, 0)) {
            sc->group += 64;
            if (sc->group >= LRU_SLOTS) {
                LruScan c = *sc;  // a copy, so that the scan's fields stay in registers
                unsigned slot = lru_scan_far(&c, stamp);
                *sc = c;
                return slot;
            }
            sc->hits = lru_group_hits(stamp, sc->group, sc->base);
            continue;
        }
        unsigned slot = sc->group + static_cast<unsigned>(__builtin_ctzll(sc->hits));
        sc->hits &= sc->hits - 1;
        if (__builtin_expect(lru_since(stamp, slot, sc->base + slot) > LRU_TAKEN, 1)) {
            sc->pos = slot;
            return slot;
        }
    }
}
