// Buffered file: slow paths, positioning and flushing.
//
// Invariants kept by every operation, with B the file position of buf[0]:
// with nothing pending (wmark == size) the handle stands at B + nread and the
// logical position is the handle's minus rcount; with bytes pending
// (wmark < size) nothing of the buffer has reached the file, the handle
// stands at B and the logical position is the handle's plus (size - wcount).
// The handle only ever moves by seeks from its current position.
#include "bufio/bufio.h"

#include "platform/platform.h"

BufferedFile in_file;
BufferedFile out_file;

static int bf_pending(const BufferedFile* f) {
    return f->wmark < f->size;
}

void bf_write_direct(FarPtr src, uint16_t n, BufferedFile* f) {
    if (f->failed || f->fd == BF_DISCARD) return;
    if (write_bytes(f->fd, src, n) != n) f->failed = 1;
}

// Moves the handle from where it stands; a discarding record has none.
static void bf_move(BufferedFile* f, int64_t distance) {
    if (f->fd != BF_DISCARD) seek(f->fd, distance, 1);
}

static void bf_write_pending(BufferedFile* f) {
    bf_write_direct(f->buf, static_cast<uint16_t>(f->size - f->wmark), f);
}

void bf_init(BufferedFile* f, FarPtr buffer, uint16_t capacity) {
    f->buf = buffer;
    f->end = buffer + capacity;
    f->size = capacity;
    f->rcount = 0;
    f->nread = 0;
    f->wcount = capacity;
    f->wmark = capacity;
    f->failed = 0;
}

int bf_fill(BufferedFile* f) {
    if (bf_pending(f)) {
        bf_write_pending(f);
        // The write left the handle at the high-water point; move it back to
        // the logical position, which a seek may have set lower.
        if (f->wmark != f->wcount) bf_move(f, static_cast<int32_t>(f->wmark) - f->wcount);
        f->wmark = f->size;
    }
    f->wcount = 0;
    uint16_t k = read_bytes(f->fd, f->buf, f->size);
    f->nread = f->rcount = k;
    if (k == 0) return -1;
    f->end = f->buf + k;
    f->rcount = static_cast<uint16_t>(k - 1);
    return far_get(f->buf);
}

void bf_flush_put(unsigned char b, BufferedFile* f) {
    if (bf_pending(f)) bf_write_pending(f);
    f->rcount = f->nread = 0;
    f->end = f->buf + f->size;
    far_put(f->buf, b);
    f->wcount = f->wmark = static_cast<uint16_t>(f->size - 1);
}

uint16_t bf_read(void* dest, uint16_t n, BufferedFile* f) {
    if (n == 0) return 0;
    unsigned char* d = static_cast<unsigned char*>(dest);
    uint16_t r = n;
    if (f->rcount > 0) {
        uint16_t m = n < f->rcount ? n : f->rcount;
        far_read(d, f->end - f->rcount, m);
        f->rcount = static_cast<uint16_t>(f->rcount - m);
        if (m == n) return n;
        d += m;
        r = static_cast<uint16_t>(n - m);
    }
    if (r >= f->size) {
        f->rcount = f->nread = 0;
        return static_cast<uint16_t>(n - r + read_bytes(f->fd, far_near(d), r));
    }
    uint16_t k = read_bytes(f->fd, f->buf, f->size);
    f->nread = k;
    f->end = f->buf + k;
    uint16_t m2 = k < r ? k : r;
    far_read(d, f->buf, m2);
    f->rcount = static_cast<uint16_t>(k - m2);
    return static_cast<uint16_t>(n - r + m2);
}

void bf_write(FarPtr src, uint32_t n, BufferedFile* f) {
    // An empty buffer with the handle at the logical position lets whole
    // buffers' worth go straight to the file.
    while (n >= f->size && f->wcount == f->size && f->wmark == f->size && f->nread == 0) {
        bf_write_direct(src, f->size, f);
        src += f->size;
        n -= f->size;
    }
    while (n > 0) {
        if (f->wcount == 0) {
            bf_flush_put(far_get(src++), f);
            n--;
            continue;
        }
        uint16_t m = n < f->wcount ? static_cast<uint16_t>(n) : f->wcount;
        far_move(f->end - f->wcount, src, m);
        f->wcount = static_cast<uint16_t>(f->wcount - m);
        if (f->wcount < f->wmark) f->wmark = f->wcount;
        src += m;
        n -= m;
    }
}

uint32_t bf_tell(BufferedFile* f) {
    uint32_t h = seek(f->fd, 0, 1);
    if (bf_pending(f)) return h + (f->size - f->wcount);
    return h - f->rcount;
}

void bf_seek(BufferedFile* f, int64_t offset, int origin) {
    int64_t d;
    if (origin == 1) {
        d = offset;
    } else if (origin == 2) {
        d = offset + file_length(f->fd) - bf_tell(f);
    } else {
        d = offset - bf_tell(f);
    }
    if (!bf_pending(f)) {
        int64_t t = static_cast<int64_t>(f->nread - f->rcount) + d;
        if (t >= 0 && t <= f->nread) {
            f->rcount = static_cast<uint16_t>(f->nread - t);
            return;
        }
        bf_move(f, t - f->nread);
        f->rcount = f->nread = 0;
        return;
    }
    int64_t t = static_cast<int64_t>(f->size - f->wcount) + d;
    int64_t pending = f->size - f->wmark;
    if (t >= 0 && t <= pending) {
        f->wcount = static_cast<uint16_t>(f->size - t);
        return;
    }
    bf_write_pending(f);
    bf_move(f, t - pending);
    f->wcount = f->wmark = f->size;
}

void bf_flush(BufferedFile* f) {
    if (bf_pending(f)) {
        bf_write_pending(f);
        if (f->wmark != f->wcount) bf_move(f, static_cast<int32_t>(f->wmark) - f->wcount);
    } else if (f->rcount > 0) {
        bf_move(f, -static_cast<int32_t>(f->rcount));
    }
    f->rcount = f->nread = 0;
    f->wcount = f->wmark = f->size;
    f->end = f->buf + f->size;
}
