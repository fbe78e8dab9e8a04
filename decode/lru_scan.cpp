// The scan's slow part (see lru_scan.h): the end of a turn.
#include "decode/lru_scan.h"

#include "decode/config.h"

#if DECODE_FAST

// The scan from `pos` one slot at a time: the rest of the turn, then the
// next turn up to `pos`, then, when no slot was taken, the full turn's
// slot. Sets up `hits` for the slots after the new `pos`.
__attribute__((cold, noinline)) unsigned lru_scan_far(LruScan* sc, const uint16_t* stamp) {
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

#endif
