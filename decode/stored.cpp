// Stored copy: the entry's bytes go unchanged from `in_file` to the output
// file, a read-ahead's worth at a time, with the CRC taken over each block.
//
// Through `out_file` the bytes would be copied into its buffer, and every
// full buffer written once the byte after it comes, the last one at the
// flush after the verdict. So the bytes up to the start of that last buffer
// are written during the copy, and of these a write that falls short ends
// the run before the verdict is shown. The copy takes that many bytes
// (`stored_early`, from what the file still holds) straight from
// `in_file`'s buffer to the file while `out_file` has nothing pending, as at
// the start of an entry, and the rest through `out_file`: the file gets the
// same bytes, and a full disk is met at the same point of the output.
#include "decode/stored.h"

#include "decode/sink.h"
#include "platform/platform.h"

// The bytes of a copy of `count` that a buffered copy would write before the
// verdict: those of the full buffers before the last one it fills.
static uint32_t stored_early(uint32_t count) {
    uint64_t length = file_length(in_file.fd), at = bf_tell(&in_file);
    uint64_t left = length > at ? length - at : 0;
    uint32_t total = count < left ? count : static_cast<uint32_t>(left);
    uint32_t size = out_file.size;
    return total == 0 ? 0 : (total - 1) / size * size;
}

uint16_t copy_stored(uint32_t count) {
    crc16 = 0;
    BufferedFile* f = &out_file;
    uint32_t early = f->wcount == f->size && f->wmark == f->size && f->nread == 0 ? stored_early(count) : 0;
    while (count > 0) {
        if (in_file.rcount == 0) {
            if (bf_fill(&in_file) < 0) break;
            in_file.rcount++;  // the byte bf_fill returned stays in the block
        }
        uint16_t m = count < in_file.rcount ? static_cast<uint16_t>(count) : in_file.rcount;
        FarPtr p = in_file.end - in_file.rcount;
        crc16 = crc16_block(crc16, p, m);
        uint16_t k = early < m ? static_cast<uint16_t>(early) : m;
        if (k != 0 && write_bytes(f->fd, p, k) != k) bf_write_failed();
        early -= k;
        if (k != m) bf_write(p + k, static_cast<uint32_t>(m - k), f);
        in_file.rcount = static_cast<uint16_t>(in_file.rcount - m);
        count -= m;
    }
    return crc16;
}
