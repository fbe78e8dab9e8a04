// Progress indicator: a placeholder of five dots with the cursor on the
// first, cells filled left to right with a half block (byte 221, cursor kept
// on it) and then a full block (byte 219, cursor moves on), and at the end
// one backspace per full block so that the verdict is printed over the cells.
#include "console/progress.h"

#include "console/console.h"

void progress_placeholder() {
    print_text(".....\b\b\b\b\b");
}

void progress_cell(int half_steps) {
    if (half_steps & 1) {
        print_char(221);
        print_char('\b');
    } else {
        print_char(219);
    }
}

void progress_close(int half_steps) {
    for (; half_steps >= 2; half_steps -= 2) print_char('\b');
}
