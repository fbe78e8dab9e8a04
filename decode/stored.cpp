// Stored copy: the entry's bytes go unchanged from `in_file` to `out_file`,
// a buffer's worth at a time straight out of the read-ahead, with the CRC
// taken over each block; the slow path of `bf_getc` refills the read-ahead.
#include "decode/stored.h"

#include "decode/sink.h"

uint16_t copy_stored(uint32_t count) {
    crc16 = 0;
    while (count > 0) {
        if (in_file.rcount == 0) {
            int b = bf_fill(&in_file);
            if (b < 0) break;
            emit_byte(static_cast<unsigned char>(b));
            count--;
            continue;
        }
        uint32_t m = count < in_file.rcount ? count : in_file.rcount;
        FarPtr p = in_file.end - in_file.rcount;
        crc16 = crc16_block(crc16, p, m);
        bf_write(p, m, &out_file);
        in_file.rcount = static_cast<uint16_t>(in_file.rcount - m);
        count -= m;
    }
    return crc16;
}
