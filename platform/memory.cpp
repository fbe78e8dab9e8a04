// The memory functions that the compiler calls (memcpy, memmove, memset,
// memcmp), for the images that link no C library: DOS and Windows. Under
// DOS they work on the data segment; the stream buffers, which lie in
// segments of their own, are reached through platform/far.h instead.
#include <string.h>

extern "C" void* memcpy(void* dst, const void* src, size_t n) {
    void* d = dst;
    asm volatile("rep movsb" : "+S"(src), "+D"(d), "+c"(n) : : "memory");
    return dst;
}

extern "C" void* memmove(void* dst, const void* src, size_t n) {
    const unsigned char* s = static_cast<const unsigned char*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    if (d <= s || d >= s + n) return memcpy(dst, src, n);
    // Overlapping with the destination above: copy from the end down.
    s += n - 1;
    d += n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+S"(s), "+D"(d), "+c"(n) : : "memory");
    return dst;
}

extern "C" void* memset(void* dst, int c, size_t n) {
    void* d = dst;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return dst;
}

extern "C" int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (; n > 0; n--, p++, q++)
        if (*p != *q) return *p - *q;
    return 0;
}
