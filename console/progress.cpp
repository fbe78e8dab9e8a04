// Progress indicator: a placeholder of five dots with the cursor on the
// first, cells filled left to right with a half block (byte 221, cursor kept
// on it) and then a full block (byte 219, cursor moves on), and at the end
// one backspace per full block so that the verdict is printed over the cells.
// Where standard output does not show them (a log), nothing is drawn.
#include "console/progress.h"

#include <stdint.h>

#include "console/console.h"
#include "platform/platform.h"

void progress_begin(ProgressState* p, uint32_t compressed_size) {
    p->step = compressed_size / 10;
    if (p->step < 100) p->step = 100;
    p->threshold = static_cast<int64_t>(compressed_size) - p->step;
    p->half_steps = 0;
    // A log gets no cells: the indicator starts spent.
    if (!out_draws_progress()) {
        p->threshold = INT64_MIN;
        return;
    }
    print_text(".....\b\b\b\b\b");
}

void progress_draw(ProgressState* p) {
    p->half_steps++;
    // After the tenth half step nothing more is due for this entry.
    p->threshold = p->half_steps < 10 ? p->threshold - p->step : INT64_MIN;
    if (p->half_steps & 1) {
        print_char(221);
        print_char('\b');
    } else {
        print_char(219);
    }
}

void progress_end(ProgressState* p) {
    while (p->half_steps >= 2) {
        print_char('\b');
        p->half_steps = static_cast<int16_t>(p->half_steps - 2);
    }
}
