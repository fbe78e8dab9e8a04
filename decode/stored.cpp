// Stored copy: the entry's bytes go unchanged from the input to the output
// file, a read-ahead's worth at a time, with the CRC taken over each block.
//
// Through the output buffer the bytes would be copied into it, and every
// full buffer written once the byte after it comes, the last one at the
// flush after the verdict. So the bytes up to the start of that last buffer
// are written during the copy, and of these a write that falls short stops
// the entry before the verdict is shown. The copy takes that many bytes
// (`stored_early`, from what the file still holds) straight from the
// input's buffer to the file while the output has nothing pending, as at
// the start of an entry, and the rest through the output buffer: the file
// gets the same bytes, and a full disk is met at the same point of the
// output.
#include "decode/stored.h"

#include "decode/crc16.h"
#include "platform/platform.h"

// The bytes of a copy of `count` that a buffered copy would write before the
// verdict: those of the full buffers before the last one it fills.
static uint32_t stored_early(const DecodeEntry* e, uint32_t count) {
    uint64_t length = file_length(e->in->fd), at = bf_tell(e->in);
    uint64_t left = length > at ? length - at : 0;
    uint32_t total = count < left ? count : static_cast<uint32_t>(left);
    uint32_t size = e->out->size;
    return total == 0 ? 0 : (total - 1) / size * size;
}

void copy_stored(DecodeEntry* e) {
    BufferedFile* in = e->in;
    BufferedFile* f = e->out;
    uint32_t count = e->compressed_size;
    if (count > e->output_left) {
        // More bytes than the file may have: the copy stops at the bound.
        count = e->output_left;
        e->stop = DECODE_STOP_BOUND;
    }
    uint32_t early = f->wcount == f->size && f->wmark == f->size && f->nread == 0 ? stored_early(e, count) : 0;
    while (count > 0 && !f->failed) {
        if (in->rcount == 0) {
            if (bf_fill(in) < 0) break;
            in->rcount++;  // the byte bf_fill returned stays in the block
        }
        uint16_t m = count < in->rcount ? static_cast<uint16_t>(count) : in->rcount;
        FarPtr p = in->end - in->rcount;
        e->crc = crc16_block(e->crc, p, m);
        uint16_t k = early < m ? static_cast<uint16_t>(early) : m;
        bf_write_direct(p, k, f);
        early -= k;
        if (k != m) bf_write(p + k, static_cast<uint32_t>(m - k), f);
        in->rcount = static_cast<uint16_t>(in->rcount - m);
        count -= m;
        e->output_left -= m;
    }
    if (f->failed) e->stop = DECODE_STOP_WRITE;
}
