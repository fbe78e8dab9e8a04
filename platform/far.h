// Addresses of the two stream buffers.
//
// The buffers come from the platform's allocator. Under DOS they lie outside
// the data segment: a `FarPtr` there is an integer holding the buffer's
// segment in its high 16 bits and the offset in its low 16, and every byte
// access loads the segment into FS and goes through it. Being an integer, a
// `FarPtr` cannot be dereferenced by mistake, while sums and differences
// work as on pointers (a buffer starts at offset 0 and holds at most 65000
// bytes, so an offset never carries into the segment). Everywhere else a
// `FarPtr` is a plain pointer and each helper is the access it stands for.
//
// SFX_WIDE is 1 on targets with flat memory and 64-bit words, where the
// decoders copy and scan eight or sixteen bytes a step; under DOS the byte
// paths alone are built, which keeps the image small.
//
// `FarCount` counts the bytes of a buffer and of one read or write: 16 bits
// under DOS, whose buffers hold at most 65000 bytes and whose file services
// take 16-bit counts, 32 bits elsewhere, where a buffer may be larger.
// SFX_OUTPUT_UNITS is how many input buffers' worth the output buffer
// holds (decode/sink.h): one under DOS, sixteen elsewhere, so that output
// goes to the file in writes of about a megabyte.
#pragma once

#include <stdint.h>
#include <string.h>

#if defined(SFX_DOS)

#define SFX_WIDE 0
#define SFX_OUTPUT_UNITS 1

typedef uint32_t FarPtr;
typedef uint16_t FarCount;

inline unsigned char far_get(FarPtr p) {
    unsigned char v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(v)
                 : "r"(p >> 16), "r"(p & 0xFFFF)
                 : "memory");
    return v;
}

inline void far_put(FarPtr p, unsigned char b) {
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                 :
                 : "r"(p >> 16), "r"(p & 0xFFFF), "q"(b)
                 : "memory");
}

// A near address of the data segment as a far one.
FarPtr far_near(const void* p);
// n bytes between far and near memory, and between two far places.
void far_read(void* dst, FarPtr src, uint16_t n);
void far_write(FarPtr dst, const void* src, uint16_t n);
void far_move(FarPtr dst, FarPtr src, uint16_t n);

#else

#define SFX_WIDE 1
#define SFX_OUTPUT_UNITS 16

typedef unsigned char* FarPtr;
typedef uint32_t FarCount;

inline unsigned char far_get(FarPtr p) {
    return *p;
}

inline void far_put(FarPtr p, unsigned char b) {
    *p = b;
}

inline FarPtr far_near(const void* p) {
    return static_cast<FarPtr>(const_cast<void*>(p));
}

inline void far_read(void* dst, FarPtr src, FarCount n) {
    memcpy(dst, src, n);
}

inline void far_write(FarPtr dst, const void* src, FarCount n) {
    memcpy(dst, src, n);
}

inline void far_move(FarPtr dst, FarPtr src, FarCount n) {
    memcpy(dst, src, n);
}

#endif
