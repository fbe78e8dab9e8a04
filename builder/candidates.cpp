// The candidate rule: the list, the way out that gives up, the choice.
#include "builder/candidates.h"

int candidates_list(const Packing& how, Candidate out[CANDIDATES_MAX]) {
    int types[3], count = 0;
    if (how.best) {
        for (int t : {8, 9, 10})
            if (pack_supported(t)) types[count++] = t;
    } else if (how.packing_type != 1 && how.packing_type != 2) {
        types[count++] = how.packing_type;
    }
    int n = 0;
    for (int i = 0; i < count; i++) {
        out[n++] = Candidate{types[i], PACK_GREEDY};
        if (how.parse == PACK_AHEAD) out[n++] = Candidate{types[i], PACK_AHEAD};
    }
    return n;
}

int candidates_passes(const Packing& how) {
    Candidate list[CANDIDATES_MAX];
    int n = candidates_list(how, list);
    return n > 0 ? n : 1;
}

int candidates_run_order(int count, int k) {
    return count - 1 - k;
}

static void candidate_put(PackWriter* w, const unsigned char* p, size_t n) {
    CandidateOut* t = static_cast<CandidateOut*>(w->context);
    if (t->gave_up) return;
    t->written += n;
    if (t->written > t->give_up_above || t->written > t->smallest->load(std::memory_order_relaxed)) {
        t->gave_up = true;
        return;
    }
    t->sink->put(t->sink, p, n);
}

void candidate_out_begin(CandidateOut* t, PackWriter* sink, uint64_t file_size, const std::atomic<uint64_t>* smallest) {
    t->writer.put = candidate_put;
    t->writer.context = t;
    t->sink = sink;
    t->written = 0;
    t->give_up_above = file_size;
    t->smallest = smallest;
    t->gave_up = false;
}

void candidates_done(std::atomic<uint64_t>* smallest, uint64_t size) {
    if (size < smallest->load(std::memory_order_relaxed)) smallest->store(size, std::memory_order_relaxed);
}

int candidates_choose(const Packing& how, int count, const bool* gave_up, const uint64_t* sizes, uint64_t file_size) {
    int chosen = -1;
    uint64_t best_size = file_size;
    for (int i = 0; i < count; i++) {
        if (gave_up[i]) continue;
        bool fits = chosen < 0 && !how.best ? sizes[i] <= best_size : sizes[i] < best_size;
        if (fits) {
            best_size = sizes[i];
            chosen = i;
        }
    }
    return chosen;
}

int candidates_entry_type(const Packing& how, const Candidate* list, int chosen) {
    if (chosen >= 0) return list[chosen].packing_type;
    return how.packing_type == 1 && !how.best ? 1 : 2;
}
