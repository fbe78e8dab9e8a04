// Packing the inputs into the program file. The main thread opens the files
// in turn, a few ahead of the one it writes, and queues their candidates;
// the worker threads take candidates from the queue in order and pack each
// into its own scratch file (a candidate stops once it is larger than the
// file, or than another candidate of the file that is done, since it can no
// longer be chosen then); the main thread waits for the candidates of
// the next file to write, picks one and writes the entry: its header (with
// the sizes and CRC filled in once the data is out), then the data. The CRC
// is taken over the bytes as they are read, and the bytes read must come to
// the size the file had when it was checked. A worker reads a small file
// itself; a larger one is read for it by a thread of its own
// (`packer_read_ahead`), which runs the front stage of the packing too.
#include "builder/packer.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <deque>
#include <memory>

#include "builder/arc_writer.h"

const size_t PACKER_CHUNK = 1 << 18;

// A candidate's data into its scratch file.
static void packer_put_file(PackWriter* w, const unsigned char* p, size_t n) {
    output_write(static_cast<OutputFile*>(w->context), p, n);
}

static std::string packer_read_error(const InputFile& in) {
    return in.path + ": cannot be read: " + strerror(errno);
}

static std::string packer_changed(const InputFile& in) {
    return in.path + ": changed while it was being packed";
}

// Stores the file: its bytes as they are, from the start. `meter` counts
// them unless a packing already has (null).
static std::string packer_store(OutputFile* o, int fd, const InputFile& in, unsigned char* buf,
                                uint16_t* crc, Meter* meter) {
    *crc = 0;
    uint64_t total = 0;
    for (;;) {
        long k = fileio_pread(fd, buf, PACKER_CHUNK, total);
        if (k < 0) return packer_read_error(in);
        if (k == 0) break;
        *crc = arc_crc16(*crc, buf, static_cast<size_t>(k));
        output_write(o, buf, static_cast<size_t>(k));
        total += static_cast<uint64_t>(k);
        if (meter) meter_add(meter, static_cast<uint64_t>(k));
        if (!output_ok(o)) return "";
    }
    return total == in.size ? "" : packer_changed(in);
}

struct PackerFile;

// One candidate packing of one file: it reads the whole file itself (pread,
// so that candidates can share the descriptor) and packs it into its
// scratch file, until the data has grown past the file's size. Its CRC is
// of the bytes it read, so whichever candidate is kept, its CRC and its data
// agree. It is `complete` once its data is all out.
struct PackerJob {
    PackerFile* file;
    int packing_type;
    PackParse parse;
    OutputFile scratch;
    bool scratch_open;
    PackWriter to_scratch;
    CandidateOut target;
    uint64_t read;        // bytes read so far
    uint16_t crc;
    bool complete;
    std::string problem;
};

// One input in flight: open, with its candidates queued, running or done.
struct PackerFile {
    const InputFile* in;
    int fd;
    std::string problem;  // it could not be opened
    int candidates;
    int finished;         // candidates done, under the run's lock
    // The size of the smallest complete candidate: a candidate larger than
    // that can no longer be chosen, and stops.
    std::atomic<uint64_t> smallest;
    PackerJob jobs[CANDIDATES_MAX];
};

// What the main thread and the workers share.
struct PackerRun {
    const Packing* how;
    const OutputFile* out;   // scratch files go beside it, within its limit
    Meter* meter;
    const PackerReport* report;
    pthread_mutex_t lock;
    pthread_cond_t queued;   // a candidate was queued, or the run stops
    pthread_cond_t finished; // a candidate is done
    std::deque<PackerJob*> queue;
    std::atomic<bool> stopping;
};

// The reading of a large file for one candidate, on a thread of its own:
// it reads the file by blocks, takes their CRC and runs the front stage of
// the packing (encode/pack.h) on them, a few blocks ahead of the candidate,
// which runs the back stage. Blocks pass through a ring of fixed size, so
// memory stays the same whatever the file's size. Either side wakes the
// other only when it waits: the reading thread once half the ring is free,
// so that it wakes once for several blocks.
const size_t PACKER_BLOCK = 1 << 16;
enum { PACKER_SLOTS = 4 };

struct PackerSlot {
    unsigned char raw[PACKER_BLOCK];
    unsigned char out[2 * PACKER_BLOCK + 8];
    const unsigned char* data;  // the front's output, `len` bytes
    size_t len;
    size_t read;                // bytes of the file in the block
};

struct PackerReader {
    int fd;
    const InputFile* in;
    PackFront front;
    pthread_mutex_t lock;
    pthread_cond_t changed;  // a block was made or taken, or reading stops
    uint64_t made, taken;    // blocks, under the lock
    bool reader_waits, packer_waits;
    bool ended;              // no block follows: the file's end, or a read error
    bool stop;               // the candidate needs no more blocks
    // Owned by the reading thread until it is joined.
    uint64_t total;
    uint16_t crc;
    std::string problem;
    PackerSlot slots[PACKER_SLOTS];
};

static void* packer_read_ahead(void* arg) {
    PackerReader* d = static_cast<PackerReader*>(arg);
    for (uint64_t k = 0;; k++) {
        pthread_mutex_lock(&d->lock);
        while (k - d->taken == PACKER_SLOTS && !d->stop) {
            d->reader_waits = true;
            pthread_cond_wait(&d->changed, &d->lock);
        }
        d->reader_waits = false;
        bool stop = d->stop;
        pthread_mutex_unlock(&d->lock);
        if (stop) break;
        PackerSlot* slot = &d->slots[k % PACKER_SLOTS];
        long got = fileio_pread(d->fd, slot->raw, PACKER_BLOCK, d->total);
        if (got < 0) d->problem = packer_read_error(*d->in);
        if (got <= 0) break;
        slot->read = static_cast<size_t>(got);
        d->crc = arc_crc16(d->crc, slot->raw, slot->read);
        d->total += slot->read;
        slot->data = pack_front_feed(&d->front, slot->raw, slot->read, slot->out, &slot->len);
        pthread_mutex_lock(&d->lock);
        d->made = k + 1;
        if (d->packer_waits) pthread_cond_signal(&d->changed);
        pthread_mutex_unlock(&d->lock);
    }
    pthread_mutex_lock(&d->lock);
    d->ended = true;
    pthread_cond_signal(&d->changed);
    pthread_mutex_unlock(&d->lock);
    return nullptr;
}

// Whether the candidate goes on: its data not yet past what it may be, its
// scratch file sound and the run not stopping.
static bool packer_job_going(const PackerRun* r, const PackerJob* j) {
    return !j->target.gave_up && output_ok(&j->scratch) && !r->stopping.load(std::memory_order_relaxed);
}

// The front's last bytes to the back stage, once the whole file is in and
// the candidate goes on.
static void packer_front_end(const PackerRun* r, const PackerJob* j, PackEncoder* enc, PackFront* front) {
    if (!j->problem.empty() || !packer_job_going(r, j) || j->read != j->file->in->size) return;
    unsigned char tail[8];
    pack_back_feed(enc, tail, pack_front_end(front, tail));
}

// The back stage of the candidate over the blocks of a reading thread; the
// CRC and any read error are taken over from it, the bytes read counted as
// their blocks are taken (those read ahead of a candidate that gave up
// are not: the meter counts them with the rest of the file). Returns
// false, having done nothing, when the thread cannot be started.
static bool packer_pack_read_ahead(PackerRun* r, PackerJob* j, PackEncoder* enc) {
    std::unique_ptr<PackerReader> d(new PackerReader);
    d->fd = j->file->fd;
    d->in = j->file->in;
    pack_front_begin(&d->front, j->packing_type);
    d->made = d->taken = 0;
    d->reader_waits = d->packer_waits = false;
    d->ended = d->stop = false;
    d->total = 0;
    d->crc = 0;
    pthread_mutex_init(&d->lock, nullptr);
    pthread_cond_init(&d->changed, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, packer_read_ahead, d.get()) != 0) {
        pthread_cond_destroy(&d->changed);
        pthread_mutex_destroy(&d->lock);
        return false;
    }
    for (uint64_t k = 0; packer_job_going(r, j); k++) {
        pthread_mutex_lock(&d->lock);
        while (d->made == k && !d->ended) {
            d->packer_waits = true;
            pthread_cond_wait(&d->changed, &d->lock);
        }
        d->packer_waits = false;
        bool have = d->made > k;
        pthread_mutex_unlock(&d->lock);
        if (!have) break;
        const PackerSlot* slot = &d->slots[k % PACKER_SLOTS];
        pack_back_feed(enc, slot->data, slot->len);
        j->read += slot->read;
        meter_add(r->meter, slot->read);
        pthread_mutex_lock(&d->lock);
        d->taken = k + 1;
        if (d->reader_waits && d->made - d->taken <= PACKER_SLOTS / 2) pthread_cond_signal(&d->changed);
        pthread_mutex_unlock(&d->lock);
    }
    pthread_mutex_lock(&d->lock);
    d->stop = true;
    pthread_cond_signal(&d->changed);
    pthread_mutex_unlock(&d->lock);
    pthread_join(thread, nullptr);
    pthread_cond_destroy(&d->changed);
    pthread_mutex_destroy(&d->lock);
    j->crc = d->crc;
    j->problem = d->problem;
    packer_front_end(r, j, enc, &d->front);
    return true;
}

// Both stages on this thread, block by block.
static void packer_pack_here(PackerRun* r, PackerJob* j, PackEncoder* enc) {
    std::unique_ptr<unsigned char[]> buf(new unsigned char[PACKER_CHUNK]);
    uint64_t& total = j->read;
    while (packer_job_going(r, j)) {
        long k = fileio_pread(j->file->fd, buf.get(), PACKER_CHUNK, total);
        if (k < 0) {
            j->problem = packer_read_error(*j->file->in);
            break;
        }
        if (k == 0) break;
        j->crc = arc_crc16(j->crc, buf.get(), static_cast<size_t>(k));
        total += static_cast<uint64_t>(k);
        pack_feed(enc, buf.get(), static_cast<size_t>(k));
        meter_add(r->meter, static_cast<uint64_t>(k));
    }
    packer_front_end(r, j, enc, &enc->front);
}

static void packer_run_job(PackerRun* r, PackerJob* j) {
    const InputFile& in = *j->file->in;
    if (!output_scratch(&j->scratch, r->out->temp_path, r->out->limit)) {
        j->problem = "cannot make a scratch file beside the program file: " + std::string(strerror(errno));
        return;
    }
    j->scratch_open = true;
    j->to_scratch = PackWriter{packer_put_file, &j->scratch};
    candidate_out_begin(&j->target, &j->to_scratch, in.size, &j->file->smallest);
    std::unique_ptr<PackEncoder> enc(new PackEncoder);
    pack_begin(enc.get(), j->packing_type, r->how->width_limit, &j->target.writer, j->parse);
    // A file of a few blocks is read here: a thread would cost more than it
    // saves.
    if (in.size <= 4 * PACKER_BLOCK || !packer_pack_read_ahead(r, j, enc.get())) packer_pack_here(r, j, enc.get());
    if (j->problem.empty() && packer_job_going(r, j)) {
        if (j->read != in.size) j->problem = packer_changed(in);
        else pack_back_end(enc.get());
        j->complete = j->problem.empty() && packer_job_going(r, j);
    }
    output_hold(&j->scratch);
}

// Counts a candidate as done, under the run's lock.
static void packer_job_done(PackerJob* j) {
    PackerFile* f = j->file;
    f->finished++;
    if (j->complete) candidates_done(&f->smallest, j->target.written);
}

static void* packer_worker(void* arg) {
    PackerRun* r = static_cast<PackerRun*>(arg);
    pthread_mutex_lock(&r->lock);
    for (;;) {
        while (r->queue.empty() && !r->stopping) pthread_cond_wait(&r->queued, &r->lock);
        if (r->stopping) break;
        PackerJob* j = r->queue.front();
        r->queue.pop_front();
        pthread_mutex_unlock(&r->lock);
        packer_run_job(r, j);
        pthread_mutex_lock(&r->lock);
        packer_job_done(j);
        pthread_cond_broadcast(&r->finished);
    }
    pthread_mutex_unlock(&r->lock);
    return nullptr;
}

// Opens the file and queues its candidates in their run order
// (builder/candidates.h), so that with few jobs the greedy parses, the
// faster, run last and stop once one done is smaller, as on text the
// look-ahead is.
static void packer_open(PackerRun* r, PackerFile* f, const InputFile& in) {
    f->in = &in;
    f->candidates = 0;
    f->finished = 0;
    f->smallest.store(UINT64_MAX, std::memory_order_relaxed);
    f->fd = -1;
    if (in.kept_fd >= 0) return;  // copied as it is
    std::string reason;
    f->fd = inputs_open(in, &reason);
    if (f->fd < 0) {
        f->problem = in.path + ": " + reason;
        return;
    }
    Candidate list[CANDIDATES_MAX];
    f->candidates = candidates_list(*r->how, list);
    for (int i = 0; i < f->candidates; i++) {
        PackerJob* j = &f->jobs[i];
        j->file = f;
        j->packing_type = list[i].packing_type;
        j->parse = list[i].parse;
        j->scratch_open = false;
        j->target.written = 0;
        j->target.gave_up = false;
        j->read = 0;
        j->crc = 0;
        j->complete = false;
    }
    pthread_mutex_lock(&r->lock);
    for (int k = 0; k < f->candidates; k++) r->queue.push_back(&f->jobs[candidates_run_order(f->candidates, k)]);
    pthread_cond_broadcast(&r->queued);
    pthread_mutex_unlock(&r->lock);
}

static void packer_close(PackerFile* f) {
    for (int i = 0; i < f->candidates; i++)
        if (f->jobs[i].scratch_open) output_discard(&f->jobs[i].scratch);
    if (f->fd >= 0) close(f->fd);
}

// Copies a kept entry, header and data, as it is; the meter counts it as
// many times as a packed file's bytes.
static std::string packer_copy_kept(OutputFile* o, const InputFile& in, const PackerRun* r, unsigned char* buf) {
    uint64_t passes = static_cast<uint64_t>(candidates_passes(*r->how));
    for (uint64_t done = 0; done < in.kept_size && output_ok(o);) {
        size_t want = in.kept_size - done < PACKER_CHUNK ? static_cast<size_t>(in.kept_size - done) : PACKER_CHUNK;
        long k = fileio_pread(in.kept_fd, buf, want, in.kept_at + done);
        if (k <= 0) return in.path + ": " + (k < 0 ? "cannot be read: " + std::string(strerror(errno)) : "cut short");
        output_write(o, buf, static_cast<size_t>(k));
        meter_add(r->meter, static_cast<uint64_t>(k) * passes);
        done += static_cast<uint64_t>(k);
    }
    if (output_ok(o) && r->report) r->report->written(r->report->context, in, -1, in.kept_size);
    return "";
}

// Writes the entry of a file whose candidates are all done.
static std::string packer_write(OutputFile* o, PackerFile* f, const PackerRun* r, unsigned char* buf) {
    const Packing& how = *r->how;
    if (!f->problem.empty()) return f->problem;
    const InputFile& in = *f->in;
    if (in.kept_fd >= 0) return packer_copy_kept(o, in, r, buf);
    for (int i = 0; i < f->candidates; i++) {
        const PackerJob* j = &f->jobs[i];
        if (!j->problem.empty()) return j->problem;
        if (j->scratch_open && j->scratch.error != 0) return "cannot write a scratch file: " + std::string(strerror(j->scratch.error));
    }
    for (int i = 0; i < f->candidates; i++)
        if (f->jobs[i].read < in.size) meter_add(r->meter, in.size - f->jobs[i].read);  // it gave up early

    Candidate list[CANDIDATES_MAX];
    bool gave_up[CANDIDATES_MAX];
    uint64_t sizes[CANDIDATES_MAX];
    for (int i = 0; i < f->candidates; i++) {
        list[i] = Candidate{f->jobs[i].packing_type, f->jobs[i].parse};
        gave_up[i] = f->jobs[i].target.gave_up;
        sizes[i] = f->jobs[i].target.written;
    }
    int chosen = candidates_choose(how, f->candidates, gave_up, sizes, in.size);

    ArcEntry e;
    e.name = in.name;
    e.packing_type = candidates_entry_type(how, list, chosen);
    e.date = in.date;
    e.time = in.time;
    e.crc = 0;
    e.compressed_size = 0;
    e.unpacked_size = static_cast<uint32_t>(in.size);
    unsigned char header[ARC_HEADER_SIZE];
    uint64_t header_at = o->pos;
    size_t header_size = arc_put_header(e, header);
    output_write(o, header, header_size);
    uint64_t data_at = o->pos;
    std::string problem;
    if (chosen >= 0) {
        output_append_file(o, &f->jobs[chosen].scratch, f->jobs[chosen].target.written);
        e.crc = f->jobs[chosen].crc;
    } else if (output_ok(o)) {
        problem = packer_store(o, f->fd, in, buf, &e.crc, f->candidates == 0 ? r->meter : nullptr);
    }
    if (!problem.empty() || !output_ok(o)) return problem;
    e.compressed_size = static_cast<uint32_t>(o->pos - data_at);
    arc_put_header(e, header);
    output_patch(o, header_at, header, header_size);
    if (r->report) r->report->written(r->report->context, in, e.packing_type, e.compressed_size);
    return "";
}

std::string packer_add_all(OutputFile* o, const std::vector<InputFile>& inputs, const Packing& how,
                           Meter* meter, const PackerReport* report) {
    PackerRun r;
    r.how = &how;
    r.out = o;
    r.meter = meter;
    r.report = report;
    r.stopping = false;
    pthread_mutex_init(&r.lock, nullptr);
    pthread_cond_init(&r.queued, nullptr);
    pthread_cond_init(&r.finished, nullptr);
    int jobs = how.jobs < 1 ? 1 : how.jobs > PACKER_MAX_JOBS ? PACKER_MAX_JOBS : how.jobs;
    pthread_t threads[PACKER_MAX_JOBS];
    int started = 0;
    while (started < jobs && pthread_create(&threads[started], nullptr, packer_worker, &r) == 0) started++;

    // Files in flight: enough to keep every worker busy on small files.
    const size_t window = 2 * static_cast<size_t>(jobs);
    std::deque<std::unique_ptr<PackerFile>> flight;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[PACKER_CHUNK]);
    std::string problem;
    size_t opened = 0;
    for (size_t k = 0; k < inputs.size() && problem.empty() && output_ok(o); k++) {
        while (opened < inputs.size() && opened < k + window) {
            flight.emplace_back(new PackerFile);
            packer_open(&r, flight.back().get(), inputs[opened++]);
        }
        PackerFile* f = flight.front().get();
        pthread_mutex_lock(&r.lock);
        while (f->finished < f->candidates) {
            if (started == 0) {
                // No thread could be started: the candidates run here, in order.
                PackerJob* j = r.queue.front();
                r.queue.pop_front();
                pthread_mutex_unlock(&r.lock);
                packer_run_job(&r, j);
                pthread_mutex_lock(&r.lock);
                packer_job_done(j);
                continue;
            }
            pthread_cond_wait(&r.finished, &r.lock);
        }
        pthread_mutex_unlock(&r.lock);
        problem = packer_write(o, f, &r, buf.get());
        packer_close(f);
        flight.pop_front();
    }

    pthread_mutex_lock(&r.lock);
    r.stopping = true;
    pthread_cond_broadcast(&r.queued);
    pthread_mutex_unlock(&r.lock);
    for (int i = 0; i < started; i++) pthread_join(threads[i], nullptr);
    for (auto& f : flight) packer_close(f.get());
    pthread_cond_destroy(&r.finished);
    pthread_cond_destroy(&r.queued);
    pthread_mutex_destroy(&r.lock);
    return problem;
}
