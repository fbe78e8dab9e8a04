// The string table of the type 10 encoder (see code_table.h): the searches,
// entries and removals that go past a key's home cell.
#include "encode/code_table.h"

#include <string.h>

namespace {

// The cell of `key` from home on: where it is, or the first empty cell.
uint32_t ct_slot(const CodeTable* t, CtHome h, uint32_t d) {
    for (;; d++) {
        uint32_t c = t->cell[h.home + d];
        if (c == 0 || ct_holds(c, h, d)) return h.home + d;
    }
}

}  // namespace

uint32_t ct_code_far(const CodeTable* t, uint32_t key) {
    return t->cell[ct_slot(t, ct_home(key), 1)] & (CT_CODES - 1);
}

uint32_t ct_code_plain(const CodeTable* t, uint32_t key) {
    return t->cell[ct_slot(t, ct_home(key), 0)] & (CT_CODES - 1);
}

void ct_clear(CodeTable* t) {
    memset(t->pair, 0, sizeof t->pair);
    memset(t->cell, 0, sizeof t->cell);
}

bool ct_enter_far(CodeTable* t, uint32_t key, uint32_t code) {
    CtHome h = ct_home(key);
    uint32_t at = ct_slot(t, h, 0);
    if (t->cell[at] != 0) return false;
    t->cell[at] = code | h.tag | (at - h.home) << 13;
    return true;
}

void ct_remove_far(CodeTable* t, uint32_t key, uint32_t code) {
    CtHome h = ct_home(key);
    uint32_t i = ct_slot(t, h, 0);
    if (t->cell[i] == 0 || (t->cell[i] & (CT_CODES - 1)) != code) return;
    // Each cell of the run behind the hole moves into it if its home is at
    // or before the hole; the run ends at an empty cell.
    for (uint32_t j = i + 1; t->cell[j] != 0; j++) {
        uint32_t c = t->cell[j], d = c >> 13 & (CT_CODES - 1);
        if (j - d <= i) {
            t->cell[i] = (c & ~((CT_CODES - 1) << 13)) | (d - (j - i)) << 13;
            i = j;
        }
    }
    t->cell[i] = 0;
}
