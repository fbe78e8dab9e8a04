// A file's candidate packings and which one its entry keeps: the rule that
// mksfx (builder/packer.h, on its threads) and the page's maker
// (web/maker.h, one candidate after another) both follow, so that the
// same files make the same program file.
//
// The candidates are the packing type asked for, or with `best` every LZW
// type, each with the greedy parse and, by default, the look-ahead one. A
// candidate packs into a `CandidateOut`, which hands its data on and gives
// up once the data passes the file's size, or the size of a candidate of
// the same file that is done: such a candidate can no longer be kept. The
// smallest candidate is kept (the earlier in the list on a tie, the greedy
// parse), or the file is stored when none is small enough. Which one is
// kept depends on the sizes alone, never on the order in which the
// candidates ran or gave up.
#pragma once

#include <stdint.h>

#include <atomic>

#include "encode/pack.h"
#include "encode/pack_writer.h"

struct Packing {
    int packing_type;
    int width_limit;  // of packing type 8
    bool best;        // every LZW packing, the smallest kept
    PackParse parse;  // PACK_AHEAD: the look-ahead parse and the greedy one, the smaller kept
    int jobs;         // mksfx's packings at once, 1 to PACKER_MAX_JOBS (builder/packer.h)
};

enum { CANDIDATES_MAX = 6 };  // three LZW packings, two parses each

struct Candidate {
    int packing_type;
    PackParse parse;
};

// A file's candidates in the order of the choice: for each packing type the
// greedy parse, then the look-ahead one; none when the file is stored
// (packing type 1 or 2 asked for). Returns their count.
int candidates_list(const Packing& how, Candidate out[CANDIDATES_MAX]);
// How many times packing reads each byte of the inputs: once for every
// candidate (once when the file is stored alone).
int candidates_passes(const Packing& how);
// The order in which candidates that run one after another best run: the
// list backwards, so that the greedy parses, the faster, come last and stop
// once a look-ahead candidate done is smaller, as on text it is. `k` from 0
// gives the index in the list.
int candidates_run_order(int count, int k);

// A candidate's way out: its data to `sink`, until the data passes
// `give_up_above` (the file's size) or `*smallest` (the smallest candidate
// of the file that is done), when it gives up and hands on nothing more.
struct CandidateOut {
    PackWriter writer;  // what the encoder writes to (pack_begin)
    PackWriter* sink;
    uint64_t written;
    uint64_t give_up_above;
    const std::atomic<uint64_t>* smallest;
    bool gave_up;
};

void candidate_out_begin(CandidateOut* t, PackWriter* sink, uint64_t file_size, const std::atomic<uint64_t>* smallest);
// A candidate done whole: `smallest` becomes its size if that is smaller.
void candidates_done(std::atomic<uint64_t>* smallest, uint64_t size);

// The candidate kept, by its index in the list, or -1 to store the file:
// the smallest of those that did not give up (`sizes[i]` their data's
// size), the earlier on a tie. Against storing, a packing must be smaller
// with `best`, since a smaller packing only is worth its decoding, and need
// not be larger when its type was asked for.
int candidates_choose(const Packing& how, int count, const bool* gave_up, const uint64_t* sizes, uint64_t file_size);
// The packing type of the entry: the chosen candidate's (-1: none), else
// the stored type, 1 where it was asked for, else 2.
int candidates_entry_type(const Packing& how, const Candidate* list, int chosen);
