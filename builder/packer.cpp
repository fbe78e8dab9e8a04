// Packing one file into the program file. The header is written first with
// the sizes and CRC left open and filled in once the data is out; the CRC
// is taken over the bytes as they are read, and the bytes read must come
// to the size the file had when it was checked.
#include "builder/packer.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <pthread.h>

#include <memory>

#include "builder/arc_writer.h"
#include "encode/pack.h"

const size_t PACKER_CHUNK = 1 << 18;

// An encoder's way out: into a file, or nowhere once the data has grown
// past the file's size, when it can no longer be chosen.
struct PackerTarget {
    PackWriter writer;
    OutputFile* file;
    uint64_t written;
    uint64_t give_up_above;  // the file's size
    bool gave_up;
};

static void packer_put(PackWriter* w, const unsigned char* p, size_t n) {
    PackerTarget* t = static_cast<PackerTarget*>(w->context);
    if (t->gave_up) return;
    t->written += n;
    if (t->written > t->give_up_above) {
        t->gave_up = true;
        return;
    }
    output_write(t->file, p, n);
}

static void packer_target_begin(PackerTarget* t, OutputFile* file, uint64_t size) {
    t->writer.put = packer_put;
    t->writer.context = t;
    t->file = file;
    t->written = 0;
    t->give_up_above = size;
    t->gave_up = false;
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

// One candidate packing: it reads the whole file itself (pread, so that
// candidates can share the descriptor) and packs it into `target`, until the
// data has grown past the file's size. Its CRC is of the bytes it read, so
// whichever candidate is kept, its CRC and its data agree.
struct PackerJob {
    const InputFile* in;
    int fd;
    int packing_type;
    int width_limit;
    PackerTarget target;
    Meter* meter;         // null: another job counts the progress
    uint64_t read;        // bytes read so far
    uint16_t crc;
    std::string problem;
};

static void packer_run(PackerJob* j) {
    std::unique_ptr<unsigned char[]> buf(new unsigned char[PACKER_CHUNK]);
    std::unique_ptr<PackEncoder> enc(new PackEncoder);
    pack_begin(enc.get(), j->packing_type, j->width_limit, &j->target.writer);
    j->crc = 0;
    j->read = 0;
    uint64_t& total = j->read;
    while (!j->target.gave_up && output_ok(j->target.file)) {
        long k = fileio_pread(j->fd, buf.get(), PACKER_CHUNK, total);
        if (k < 0) {
            j->problem = packer_read_error(*j->in);
            return;
        }
        if (k == 0) break;
        j->crc = arc_crc16(j->crc, buf.get(), static_cast<size_t>(k));
        total += static_cast<uint64_t>(k);
        pack_feed(enc.get(), buf.get(), static_cast<size_t>(k));
        if (j->meter) meter_add(j->meter, static_cast<uint64_t>(k));
    }
    if (j->target.gave_up || !output_ok(j->target.file)) return;
    if (total != j->in->size) {
        j->problem = packer_changed(*j->in);
        return;
    }
    pack_end(enc.get());
}

static void* packer_thread(void* job) {
    packer_run(static_cast<PackerJob*>(job));
    return nullptr;
}

std::string packer_add(OutputFile* o, const InputFile& in, const Packing& how, Meter* meter) {
    std::string reason;
    int fd = inputs_open(in, &reason);
    if (fd < 0) return in.path + ": " + reason;

    ArcEntry e;
    e.name = in.name;
    e.packing_type = how.best ? 2 : how.packing_type;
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

    // The candidates: the one packing asked for, straight into the program
    // file, or every LZW packing, each into a scratch file of its own and on
    // a thread of its own.
    int types[3];
    int candidates = 0;
    if (how.best) {
        for (int t : {8, 9, 10})
            if (pack_supported(t)) types[candidates++] = t;
    } else if (how.packing_type != 1 && how.packing_type != 2) {
        types[candidates++] = how.packing_type;
    }
    OutputFile scratch[3];
    PackerJob jobs[3];
    for (int i = 0; i < candidates; i++) {
        OutputFile* into = o;
        if (how.best) {
            if (!output_scratch(&scratch[i], o->temp_path, o->limit)) {
                for (int j = 0; j < i; j++) output_discard(&scratch[j]);
                close(fd);
                return "cannot make a scratch file beside the program file: " + std::string(strerror(errno));
            }
            into = &scratch[i];
        }
        PackerJob* j = &jobs[i];
        j->in = &in;
        j->fd = fd;
        j->packing_type = types[i];
        j->width_limit = how.width_limit;
        packer_target_begin(&j->target, into, in.size);
        // The slowest packing (the last) counts the progress.
        j->meter = i == candidates - 1 ? meter : nullptr;
    }
    pthread_t threads[3];
    bool started[3] = {false, false, false};
    for (int i = 1; i < candidates; i++)
        started[i] = pthread_create(&threads[i], nullptr, packer_thread, &jobs[i]) == 0;
    if (candidates > 0) packer_run(&jobs[0]);
    for (int i = 1; i < candidates; i++) {
        if (started[i]) pthread_join(threads[i], nullptr);
        else packer_run(&jobs[i]);
    }

    if (candidates > 0 && jobs[candidates - 1].read < in.size)
        meter_add(meter, in.size - jobs[candidates - 1].read);  // it gave up early

    std::string problem;
    uint16_t crc = 0;
    int chosen = -1;  // the candidate kept, -1 for storing
    // Ties go to storing, then to the earlier type, as a smaller packing
    // only is worth the decoding.
    uint64_t best_size = in.size;
    for (int i = 0; i < candidates && problem.empty(); i++) {
        PackerJob* j = &jobs[i];
        if (!j->problem.empty()) problem = j->problem;
        else if (how.best && !output_ok(&scratch[i]))
            problem = "cannot write a scratch file: " + std::string(strerror(scratch[i].error));
        if (!problem.empty() || j->target.gave_up) continue;
        bool fits = how.best ? j->target.written < best_size : j->target.written <= best_size;
        if (fits) {
            best_size = j->target.written;
            chosen = i;
            crc = j->crc;
        }
    }

    if (problem.empty() && output_ok(o)) {
        if (chosen >= 0 && how.best) {
            output_append_file(o, &scratch[chosen], jobs[chosen].target.written);
        } else if (chosen < 0) {
            // Storing: what a packing wrote is dropped first.
            std::unique_ptr<unsigned char[]> buf(new unsigned char[PACKER_CHUNK]);
            if (o->pos != data_at) output_truncate(o, data_at);
            if (output_ok(o)) problem = packer_store(o, fd, in, buf.get(), &crc, candidates == 0 ? meter : nullptr);
        }
    }
    for (int i = 0; i < candidates; i++)
        if (how.best) output_discard(&scratch[i]);
    close(fd);
    if (!problem.empty() || !output_ok(o)) return problem;

    e.packing_type = chosen >= 0 ? types[chosen] : (how.packing_type == 1 && !how.best ? 1 : 2);
    e.compressed_size = static_cast<uint32_t>(o->pos - data_at);
    e.crc = crc;
    arc_put_header(e, header);
    output_patch(o, header_at, header, header_size);
    return "";
}
