// CRC-16: the table and the block CRC (see crc16.h).
//
// Entry i of the table is the register after the byte i has been shifted
// through a register of 0. For blocks, slice k of the wider tables is the
// register after the byte i has been followed by k zero bytes, so that
// sixteen bytes fold in with sixteen independent lookups instead of a chain
// of sixteen. They are made wherever memory is flat (SFX_WIDE), for the
// builder and the stored copy too; under DOS the 8 KB of slices would not fit
// the data segment, and a block is taken byte by byte.
#include "decode/crc16.h"

#if defined(__x86_64__)
#include "decode/x86/clmul.h"
#endif

const uint16_t crc16_table[256] = {
    0x0000, 0xC0C1, 0xC181, 0x0140, 0xC301, 0x03C0, 0x0280, 0xC241,
    0xC601, 0x06C0, 0x0780, 0xC741, 0x0500, 0xC5C1, 0xC481, 0x0440,
    0xCC01, 0x0CC0, 0x0D80, 0xCD41, 0x0F00, 0xCFC1, 0xCE81, 0x0E40,
    0x0A00, 0xCAC1, 0xCB81, 0x0B40, 0xC901, 0x09C0, 0x0880, 0xC841,
    0xD801, 0x18C0, 0x1980, 0xD941, 0x1B00, 0xDBC1, 0xDA81, 0x1A40,
    0x1E00, 0xDEC1, 0xDF81, 0x1F40, 0xDD01, 0x1DC0, 0x1C80, 0xDC41,
    0x1400, 0xD4C1, 0xD581, 0x1540, 0xD701, 0x17C0, 0x1680, 0xD641,
    0xD201, 0x12C0, 0x1380, 0xD341, 0x1100, 0xD1C1, 0xD081, 0x1040,
    0xF001, 0x30C0, 0x3180, 0xF141, 0x3300, 0xF3C1, 0xF281, 0x3240,
    0x3600, 0xF6C1, 0xF781, 0x3740, 0xF501, 0x35C0, 0x3480, 0xF441,
    0x3C00, 0xFCC1, 0xFD81, 0x3D40, 0xFF01, 0x3FC0, 0x3E80, 0xFE41,
    0xFA01, 0x3AC0, 0x3B80, 0xFB41, 0x3900, 0xF9C1, 0xF881, 0x3840,
    0x2800, 0xE8C1, 0xE981, 0x2940, 0xEB01, 0x2BC0, 0x2A80, 0xEA41,
    0xEE01, 0x2EC0, 0x2F80, 0xEF41, 0x2D00, 0xEDC1, 0xEC81, 0x2C40,
    0xE401, 0x24C0, 0x2580, 0xE541, 0x2700, 0xE7C1, 0xE681, 0x2640,
    0x2200, 0xE2C1, 0xE381, 0x2340, 0xE101, 0x21C0, 0x2080, 0xE041,
    0xA001, 0x60C0, 0x6180, 0xA141, 0x6300, 0xA3C1, 0xA281, 0x6240,
    0x6600, 0xA6C1, 0xA781, 0x6740, 0xA501, 0x65C0, 0x6480, 0xA441,
    0x6C00, 0xACC1, 0xAD81, 0x6D40, 0xAF01, 0x6FC0, 0x6E80, 0xAE41,
    0xAA01, 0x6AC0, 0x6B80, 0xAB41, 0x6900, 0xA9C1, 0xA881, 0x6840,
    0x7800, 0xB8C1, 0xB981, 0x7940, 0xBB01, 0x7BC0, 0x7A80, 0xBA41,
    0xBE01, 0x7EC0, 0x7F80, 0xBF41, 0x7D00, 0xBDC1, 0xBC81, 0x7C40,
    0xB401, 0x74C0, 0x7580, 0xB541, 0x7700, 0xB7C1, 0xB681, 0x7640,
    0x7200, 0xB2C1, 0xB381, 0x7340, 0xB101, 0x71C0, 0x7080, 0xB041,
    0x5000, 0x90C1, 0x9181, 0x5140, 0x9301, 0x53C0, 0x5280, 0x9241,
    0x9601, 0x56C0, 0x5780, 0x9741, 0x5500, 0x95C1, 0x9481, 0x5440,
    0x9C01, 0x5CC0, 0x5D80, 0x9D41, 0x5F00, 0x9FC1, 0x9E81, 0x5E40,
    0x5A00, 0x9AC1, 0x9B81, 0x5B40, 0x9901, 0x59C0, 0x5880, 0x9841,
    0x8801, 0x48C0, 0x4980, 0x8941, 0x4B00, 0x8BC1, 0x8A81, 0x4A40,
    0x4E00, 0x8EC1, 0x8F81, 0x4F40, 0x8D01, 0x4DC0, 0x4C80, 0x8C41,
    0x4400, 0x84C1, 0x8581, 0x4540, 0x8701, 0x47C0, 0x4680, 0x8641,
    0x8201, 0x42C0, 0x4380, 0x8341, 0x4100, 0x81C1, 0x8081, 0x4040,
};

#if SFX_WIDE
static uint16_t crc16_slices[16][256];
// 0: the slices and the processor check are still to be made; 1: a thread
// is making them; 2: ready. The builder takes CRCs on several threads.
static int crc16_state;

#if defined(__x86_64__)
static int crc16_clmul_ok;
#endif

static void crc16_build_slices() {
    for (int i = 0; i < 256; i++) crc16_slices[0][i] = crc16_table[i];
    for (int k = 1; k < 16; k++)
        for (int i = 0; i < 256; i++) {
            uint16_t v = crc16_slices[k - 1][i];
            crc16_slices[k][i] = static_cast<uint16_t>((v >> 8) ^ crc16_table[v & 0xFF]);
        }
}

// Made once, by the first call from any thread; another that comes meanwhile
// waits for them.
static void crc16_prepare() {
    if (__atomic_load_n(&crc16_state, __ATOMIC_ACQUIRE) == 2) return;
    int expected = 0;
    if (__atomic_compare_exchange_n(&crc16_state, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        crc16_build_slices();
#if defined(__x86_64__)
        crc16_clmul_ok = clmul_available();
#endif
        __atomic_store_n(&crc16_state, 2, __ATOMIC_RELEASE);
        return;
    }
    while (__atomic_load_n(&crc16_state, __ATOMIC_ACQUIRE) != 2) {
    }
}

static uint16_t crc16_sliced(uint16_t crc, const unsigned char* p, uint32_t n) {
    const uint16_t(*t)[256] = crc16_slices;
    while (n >= 16) {
        unsigned a = (crc ^ p[0]) & 0xFF, b = ((crc >> 8) ^ p[1]) & 0xFF;
        crc = static_cast<uint16_t>(t[15][a] ^ t[14][b] ^ t[13][p[2]] ^ t[12][p[3]] ^ t[11][p[4]] ^
                                    t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
                                    t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^
                                    t[1][p[14]] ^ t[0][p[15]]);
        p += 16;
        n -= 16;
    }
    while (n-- > 0) crc = crc16_update(crc, *p++);
    return crc;
}

uint16_t crc16_block(uint16_t crc, FarPtr p, uint32_t n) {
    crc16_prepare();
#if defined(__x86_64__)
    if (crc16_clmul_ok && n >= 64) {
        // What is left after the folds: a chunk whose CRC from 0, followed
        // by the bytes after it, is the CRC of the block.
        unsigned char last[16];
        uint32_t left = n;
        clmul_fold_crc16(crc, p, &left, last);
        crc = crc16_sliced(0, last, 16);
        p += n - left;
        n = left;
    }
#endif
    return crc16_sliced(crc, p, n);
}
#else
uint16_t crc16_block(uint16_t crc, FarPtr p, uint32_t n) {
    while (n-- > 0) crc = crc16_update(crc, far_get(p++));
    return crc;
}
#endif
