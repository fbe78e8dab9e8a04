// The page's maker as JavaScript sees it (web/maker.h): one run that makes
// a program file of the files handed in, byte for byte what `mksfx
// --target T` makes of them. Loaded by the maker's worker (importScripts,
// as `SfxMake`) and by the tests under node (require).
//
// A file is handed over as {path, size, mtime (seconds since 1970), read,
// part} where `read(position, count)` gives up to `count` bytes from
// `position` as a Uint8Array, at once (fewer only at the end of the file),
// and `part()`, where there is one, the whole file as a part of the
// program file (a Blob of the file itself, say), which a stored file's
// data then is instead of a copy of its bytes. Each file is read once for
// every candidate packing that does not give up early, and once more when
// it is stored. The data of a candidate is held, as it comes, in pieces
// of a pool; only the smallest candidate so far and the one running are
// held, and the kept one is handed to `out` with its header, each piece as
// `keep` copies it (into a Blob, say), so that memory does not grow with
// the number of files.
(function (root, make) {
  if (typeof module === 'object' && module.exports) module.exports = make();
  else root.SfxMake = make();
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  // Candidate data is gathered into pieces this large before it is kept.
  const PIECE = 4 << 20;

  function cString(mod, ptr) {
    const heap = mod.HEAPU8;
    let n = 0;
    while (heap[ptr + n] !== 0) n++;
    return new TextDecoder().decode(heap.subarray(ptr, ptr + n));
  }
  const lines = (text) => text.split('\n').filter((l) => l !== '');

  // Bytes gathered into pieces of a pool: a candidate's data, held until
  // it is handed out or dropped, when its pieces go back to the pool, so
  // that memory holds no more than the candidates held at once.
  function gatherer(pool) {
    const pieces = [];
    let used = PIECE, size = 0;
    return {
      put(bytes) {
        size += bytes.length;
        for (let at = 0; at < bytes.length;) {
          if (used === PIECE) {
            pieces.push(pool.pop() || new Uint8Array(PIECE));
            used = 0;
          }
          const n = Math.min(bytes.length - at, PIECE - used);
          pieces[pieces.length - 1].set(bytes.subarray(at, at + n), used);
          used += n;
          at += n;
        }
      },
      // Each piece's bytes to `out`, then back to the pool.
      hand(out) {
        pieces.forEach((p, i) => out(i === pieces.length - 1 ? p.subarray(0, used) : p));
        this.drop();
      },
      drop() {
        pool.push(...pieces);
        pieces.length = 0;
        used = PIECE;
      },
      get size() { return size; },
    };
  }

  // The module's calls on one instance (a factory's result).
  function wrap(mod) {
    const bufferAt = mod._maker_buffer();
    const BUFFER = 1 << 20;
    return {
      // Makes the program file. `o`: target ('dos', 'linux', 'windows'),
      // packing ('1', '2', '8', '9', '10' or 'best'), width (of type 8;
      // 0 for the default), greedy, shortNames, date ('' for the files'
      // own), name. `io`: out(part) with the program file's parts in order
      // (Uint8Arrays and what `keep` made), keep(piece) that copies a
      // piece of kept data (the piece is used again), progress(done,
      // total) in bytes read, at most every 200 ms, drain() awaited after
      // each entry (until `out` has taken what it was given), pause()
      // awaited now and then (where a stop can be noticed; it may throw).
      // Resolves to {refused, problems,
      // warnings, mapped, size}; refused when the run's problems (the
      // lines mksfx writes) keep it from being made.
      async make(files, o, io) {
        mod.ccall('maker_begin', null, ['string', 'string', 'number', 'number', 'number', 'string', 'string'],
          [o.target, String(o.packing), o.width || 0, o.greedy ? 1 : 0, o.shortNames ? 1 : 0, o.date || '', o.name]);
        for (const f of files) {
          mod.ccall('maker_add', null, ['string', 'number', 'number'], [f.path, f.size, Math.floor(f.mtime)]);
        }
        const count = mod._maker_check();
        const said = {
          problems: lines(cString(mod, mod._maker_problems())),
          warnings: lines(cString(mod, mod._maker_warnings())),
          mapped: lines(cString(mod, mod._maker_mapped())),
        };
        if (count > 0) return { refused: true, ...said };
        const keep = io.keep || ((piece) => piece.slice());
        const pool = [];
        io.out(mod.HEAPU8.slice(mod._maker_image(), mod._maker_image() + mod._maker_image_size()));
        const order = [];
        for (let k = 0; k < mod._maker_count(); k++) order.push(files[mod._maker_file_index(k)]);
        let passes = 1;
        const total = order.reduce((n, f) => n + f.size, 0);
        let done = 0, lastPause = Date.now(), lastProgress = 0;
        const fed = async (n, counted) => {
          if (counted) done += n;
          const now = Date.now();
          if (io.progress && now - lastProgress >= 200) {
            io.progress(done, total * passes);
            lastProgress = now;
          }
          if (io.pause && now - lastPause > 50) {
            await io.pause();
            lastPause = Date.now();
          }
        };
        // The file's bytes through the buffer, each block to `feed`, until
        // it says stop; the bytes read. As mksfx counts them, the bytes of
        // every candidate count, those of a file stored after them not.
        const readThrough = async (f, feed, counted) => {
          let at = 0;
          while (at < f.size) {
            const bytes = f.read(at, Math.min(BUFFER, f.size - at));
            if (bytes.length === 0) break;
            mod.HEAPU8.set(bytes, bufferAt);
            at += bytes.length;
            const going = feed(bytes.length);
            await fed(bytes.length, counted);
            if (!going) break;
          }
          return at;
        };
        const changed = (f) => new Error(f.path + ': changed while it was being packed');
        for (let k = 0; k < order.length; k++) {
          const f = order[k];
          const candidates = mod._maker_file_begin(k);
          passes = Math.max(1, candidates);
          let best = null;
          for (let c = 0; c < candidates; c++) {
            const data = gatherer(pool);
            mod.sfxMakerPut = (bytes) => data.put(bytes);
            mod._maker_candidate_begin(c);
            const read = await readThrough(f, (n) => mod._maker_feed(n) === 1, true);
            done += f.size - read;  // what a candidate that gave up did not read
            const end = mod._maker_candidate_end();
            if (end < 0) throw changed(f);
            // The smallest so far, the later-run on a tie (the earlier in
            // the choice's order); the others' pieces go back.
            if (end === 1 && (best === null || data.size <= best.data.size)) {
              if (best) best.data.drop();
              best = { data, run: c };
            } else {
              data.drop();
            }
          }
          mod.sfxMakerPut = null;
          const kept = mod._maker_file_choose();
          if (kept >= 0 && (!best || best.run !== kept)) throw new Error('the maker kept a candidate it did not finish');
          if (kept < 0 && best) best.data.drop();
          let stored = null;
          if (kept < 0) {
            stored = f.part ? null : gatherer(pool);
            await readThrough(f, (n) => {
              mod._maker_store_feed(n);
              if (stored) stored.put(mod.HEAPU8.subarray(bufferAt, bufferAt + n));
              return true;
            }, candidates === 0);
            if (mod._maker_store_end() !== 1) throw changed(f);
          }
          const over = cString(mod, mod._maker_over_limit());
          if (over) throw new Error(over);
          io.out(mod.HEAPU8.slice(mod._maker_header(), mod._maker_header() + mod._maker_header_size()));
          const data = kept >= 0 ? best.data : stored;
          if (data) data.hand((piece) => io.out(keep(piece)));
          else io.out(f.part());
          if (io.drain) await io.drain();
        }
        const end = mod._maker_end();
        io.out(mod.HEAPU8.slice(end, end + 2));
        return { refused: false, ...said, size: mod._maker_written() };
      },
    };
  }

  return { wrap };
});
