// Stored copy: every byte from `in_file` goes unchanged through `emit_byte`.
#include "decode/stored.h"

#include "decode/sink.h"

uint16_t copy_stored(uint32_t count) {
    crc16 = 0;
    for (uint32_t i = 0; i < count; i++) {
        int b = bf_getc(&in_file);
        if (b < 0) break;
        emit_byte(static_cast<unsigned char>(b));
    }
    return crc16;
}
