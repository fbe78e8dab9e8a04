// The page's maker: a program file made in the browser, byte for byte the
// one `mksfx --target T` makes of the same files with the same date and
// options. A module of its own (sfx-maker.js and .wasm), loaded only by
// the part of the page that makes program files, so that the module that
// reads them stays as small as it was.
//
// It holds no rule of its own: the files are held to builder/input_rules.h
// and named by builder/names.h, the candidates packed by the encoders
// (encode/pack.h) and chosen by builder/candidates.h, the entries written
// by builder/arc_writer.h, the image (one of the extractor images this
// build made, built in) configured by builder/stub_block.h; its messages
// are mksfx's. What differs is how the bytes come and go: the page's
// worker (web/make-worker.js) hands each file's bytes in, a block at a
// time, once for every candidate, and takes each candidate's data as it
// is made (`Module.sfxMakerPut`), keeping the data of the smallest
// candidate so far, so that the module's memory does not grow with the
// files. Single-threaded: the candidates of a file run one after another,
// in their run order.
//
// A run: `maker_begin` with the options, `maker_add` for each file,
// `maker_check`, which refuses the run with every problem named (the
// lines mksfx writes, without its "mksfx: ") or orders and names the
// files; then the image, and for each file in order `maker_file_begin`,
// its candidates (`maker_candidate_begin`, the file's bytes through
// `maker_buffer` and `maker_feed`, `maker_candidate_end`),
// `maker_file_choose`, the file's bytes once more through
// `maker_store_feed` and `maker_store_end` when it is stored, and its
// header (`maker_header`);
// at the end the end marker.
#pragma once

#include <stdint.h>

extern "C" {
// Begins a run: the target ("dos", "linux" or "windows"), the packing as
// mksfx's -t takes it ("1", "2", "8", "9", "10") or "best" (-B), type 8's
// width limit (0: the default), whether to use the greedy parse alone
// (--greedy), --short-names, the date of every entry as --date takes it
// ("" for each file's own) and the program file's name.
void maker_begin(const char* target, const char* packing, int width, int greedy, int short_names, const char* date,
                 const char* name);
// One file: its path as a walk gives it ("folder/sub/file", or the file's
// own name), its size and its modification time in seconds since 1970
// (taken as local time, as mksfx takes st_mtime).
void maker_add(const char* path, double size, double mtime);
// Checks the run: the number of problems (0: it can be made). The files
// are then in the order a walk of their paths gives, as mksfx walks a
// directory (the bytes of each part of the path in order).
int maker_check();
// Lines, each ended by '\n': the problems (with the names' rule and the
// count, as mksfx writes them), the warnings (without "warning: "), the
// short names given and their count, as mksfx writes them.
const char* maker_problems();
const char* maker_warnings();
const char* maker_mapped();

// The files to pack, in order, by the index `maker_add` gave them (from 0).
int maker_count();
int maker_file_index(int k);
// The image, configured; its size is where the archive starts.
const unsigned char* maker_image();
double maker_image_size();
// Where the page puts a file's bytes for `maker_feed` and
// `maker_store_feed`: room for MAKER_BUFFER bytes.
enum { MAKER_BUFFER = 1 << 20 };
unsigned char* maker_buffer();

// The k-th file (in order) becomes the current one: the number of its
// candidates, 0 when it is stored.
int maker_file_begin(int k);
// Begins the candidate that runs `k`-th (from 0); its data goes to
// `Module.sfxMakerPut(bytes)` as it is made (a view valid during the call).
void maker_candidate_begin(int k);
// `n` more of the file's bytes, from the buffer: 1 while the candidate
// goes on, 0 once it gave up (it needs no more).
int maker_feed(int n);
// Ends the candidate: 1 when it is done whole, 0 when it gave up, -1 when
// it was fed other than the file's size (the file changed).
int maker_candidate_end();
// The candidate kept, by the order it ran in, or -1 to store the file.
int maker_file_choose();
// A stored file's bytes, for its CRC; then its end: 1, or -1 when they
// did not come to its size (the file changed).
void maker_store_feed(int n);
int maker_store_end();
// The current file's header, with its packed size and CRC; its size.
const unsigned char* maker_header();
int maker_header_size();
// The bytes written so far, the end marker included once it is; the
// problem when the program file would grow past what it can hold ("" while
// it does not).
double maker_written();
const char* maker_over_limit();
// The end marker: 2 bytes, counted in `maker_written` from here on.
const unsigned char* maker_end();
}
