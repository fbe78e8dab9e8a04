// Buffered reading: refills, reads past the buffer, positioning.
//
// With B the file position of buf[0], the handle stands at B + nread, which
// the record keeps as `at`, and the logical position is `at` - rcount. The
// handle moves only by reads and by the seeks of `bf_seek` to a place
// outside the read-ahead.
#include "bufio/bufio.h"

#include "platform/platform.h"

void bf_init(BufferedFile* f, FarPtr buffer, FarCount capacity) {
    f->buf = buffer;
    f->end = buffer + capacity;
    f->size = capacity;
    f->rcount = 0;
    f->nread = 0;
    f->at = seek(f->fd, 0, 1);
}

FarCount bf_read_direct(FarPtr dest, FarCount n, BufferedFile* f) {
    // The buffer no longer lies in front of the handle.
    f->rcount = f->nread = 0;
    uint32_t room = FILE_POSITION_LIMIT - f->at;
    if (n > room) n = static_cast<FarCount>(room);
    FarCount k = n != 0 ? read_bytes(f->fd, dest, n) : 0;
    f->at += k;
    return k;
}

// A new buffer's worth of read-ahead; its count.
static FarCount bf_refill(BufferedFile* f) {
    FarCount k = bf_read_direct(f->buf, f->size, f);
    f->nread = f->rcount = k;
    f->end = f->buf + k;
    return k;
}

int bf_fill(BufferedFile* f) {
    if (bf_refill(f) == 0) return -1;
    f->rcount--;
    return far_get(f->buf);
}

FarCount bf_read(FarPtr dest, FarCount n, BufferedFile* f) {
    FarCount m = n < f->rcount ? n : f->rcount;
    far_move(dest, f->end - f->rcount, m);
    f->rcount = static_cast<FarCount>(f->rcount - m);
    FarCount r = static_cast<FarCount>(n - m);
    if (r == 0) return n;
    dest += m;
    if (r >= f->size) {
        return static_cast<FarCount>(m + bf_read_direct(dest, r, f));
    }
    FarCount k = bf_refill(f);
    FarCount m2 = k < r ? k : r;
    far_move(dest, f->buf, m2);
    f->rcount = static_cast<FarCount>(k - m2);
    return static_cast<FarCount>(m + m2);
}

uint32_t bf_tell(const BufferedFile* f) {
    return f->at - f->rcount;
}

void bf_seek(BufferedFile* f, uint32_t to) {
    // Within the read-ahead, or at its end: no handle moves. A place in
    // front of the buffer wraps to far more than it holds.
    uint32_t back = f->at - to;
    if (back <= f->nread) {
        f->rcount = static_cast<FarCount>(back);
        return;
    }
    f->at = seek(f->fd, to, 0);
    f->rcount = f->nread = 0;
}
