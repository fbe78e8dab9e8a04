// The five-cell progress indicator of an entry line, as the extractor
// draws it from the decoders' count of half cells (decode/entry.h).
#pragma once

// Five dots with the cursor on the first: the entry line's placeholder,
// printed again over itself when an LZW decoder starts.
void progress_placeholder();
// The half cell `half_steps` (1 to 10): the odd ones a half block with the
// cursor kept on it, the even ones a full block with the cursor moved on.
void progress_cell(int half_steps);
// One backspace per full cell, so that the verdict is printed over them.
void progress_close(int half_steps);
