// Where the encoders' output goes. A `PackWriter` takes the entry data in
// blocks as it is made (into a file, a vector, a size count); a
// `PackBuffer` is the block of output an encoder fills before handing it to
// its writer, so that memory stays the same whatever the input's size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct PackWriter {
    void (*put)(PackWriter* w, const unsigned char* p, size_t n);
    void* context;   // the writer's own, e.g. a vector or a file
};

inline void pack_writer_put_vector(PackWriter* w, const unsigned char* p, size_t n) {
    std::vector<unsigned char>* v = static_cast<std::vector<unsigned char>*>(w->context);
    v->insert(v->end(), p, p + n);
}

// A writer that appends to `v`.
inline PackWriter pack_writer_for(std::vector<unsigned char>* v) {
    PackWriter w = {pack_writer_put_vector, v};
    return w;
}

// The slack lets an encoder store a few bytes past the block before it
// looks whether the block is full.
enum { PACK_BUFFER_SIZE = 32768, PACK_BUFFER_SLACK = 64 };

struct PackBuffer {
    unsigned char bytes[PACK_BUFFER_SIZE + PACK_BUFFER_SLACK];
    size_t n;          // bytes held
    uint64_t flushed;  // bytes already handed to the writer
    PackWriter* writer;
};

inline void pack_buffer_begin(PackBuffer* b, PackWriter* w) {
    b->n = 0;
    b->flushed = 0;
    b->writer = w;
}

inline void pack_buffer_flush(PackBuffer* b) {
    if (b->n == 0) return;
    b->writer->put(b->writer, b->bytes, b->n);
    b->flushed += b->n;
    b->n = 0;
}

inline void pack_buffer_byte(PackBuffer* b, unsigned char c) {
    b->bytes[b->n++] = c;
    if (b->n >= PACK_BUFFER_SIZE) pack_buffer_flush(b);
}

// Every byte made so far, handed on or not.
inline uint64_t pack_buffer_total(const PackBuffer* b) {
    return b->flushed + b->n;
}
