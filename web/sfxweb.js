// The page's module as JavaScript sees it: opening a file, the walk, the
// test and the extraction of one entry (web/module.h), with the texts the
// page shows for them. Loaded by the worker (importScripts, as `SfxWeb`)
// and by the tests under node (require).
//
// A file is handed over as a reader, `read(position, count)`, that gives
// up to `count` bytes from `position` as a Uint8Array (fewer only at the end
// of the file, or at least one byte); the module asks for its bytes as it
// needs them. The reader of an extraction may instead give a promise, which
// the module waits for before it asks again.
(function (root, make) {
  if (typeof module === 'object' && module.exports) module.exports = make();
  else root.SfxWeb = make();
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  // By LocateKind.
  const KINDS = ['archive', 'DOS program file', 'Windows program file', 'Linux program file', 'file'];
  // By WebVerdict.
  const WHOLE = 0, DAMAGED = 1, CUT_SHORT = 2, TOO_MANY_BITS = 3, REFUSED_TYPE = 4, WRITE_FAILED = 5, NO_ENTRY = 6;
  // By WebProblem: the line `mksfx --list` ends with, before the offset.
  const PROBLEMS = ['', 'archive damaged: damaged header at offset ', 'archive damaged: header cut short at offset ',
    'archive not read to its end: it goes on past the end of the file (to offset ',
    'archive not read to its end: the entry at offset '];
  // LocateProblem values the page words itself.
  const LOCATE_FOUND = 0, LOCATE_NOT_PROGRAM = 2, LOCATE_DISAGREES = 7;

  // The upper half of the PC character set (code page 437), in which the
  // names of an archive's entries are written.
  const CP437_HIGH =
    '\u00c7\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00c4\u00c5' +
    '\u00c9\u00e6\u00c6\u00f4\u00f6\u00f2\u00fb\u00f9\u00ff\u00d6\u00dc\u00a2\u00a3\u00a5\u20a7\u0192' +
    '\u00e1\u00ed\u00f3\u00fa\u00f1\u00d1\u00aa\u00ba\u00bf\u2310\u00ac\u00bd\u00bc\u00a1\u00ab\u00bb' +
    '\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255d\u255c\u255b\u2510' +
    '\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554\u2569\u2566\u2560\u2550\u256c\u2567' +
    '\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256b\u256a\u2518\u250c\u2588\u2584\u258c\u2590\u2580' +
    '\u03b1\u00df\u0393\u03c0\u03a3\u03c3\u00b5\u03c4\u03a6\u0398\u03a9\u03b4\u221e\u03c6\u03b5\u2229' +
    '\u2261\u00b1\u2265\u2264\u2320\u2321\u00f7\u2248\u00b0\u2219\u00b7\u221a\u207f\u00b2\u25a0\u00a0';

  // Name bytes as text: printable ASCII as it is, the upper half as the PC
  // shows it, control bytes and DEL as '?', so that no name can pass for
  // markup or move the text around.
  function nameText(bytes) {
    let s = '';
    for (const b of bytes) s += b < 0x20 || b === 0x7f ? '?' : b < 0x80 ? String.fromCharCode(b) : CP437_HIGH[b - 0x80];
    return s;
  }

  // The bytes at `ptr` up to the NUL, at most `max`.
  function cString(mod, ptr, max) {
    const heap = mod.HEAPU8;
    let n = 0;
    while (n < max && heap[ptr + n] !== 0) n++;
    return heap.slice(ptr, ptr + n);
  }

  function pad(n, width) {
    return String(n).padStart(width, '0');
  }

  // The DOS date and time words, field by field, as `mksfx --list` shows them.
  function dateText(date) {
    return pad((date >> 9) + 1980, 4) + '-' + pad((date >> 5) & 15, 2) + '-' + pad(date & 31, 2);
  }
  function timeText(time) {
    return pad(time >> 11, 2) + ':' + pad((time >> 5) & 63, 2) + ':' + pad((time & 31) * 2, 2);
  }
  function crcText(crc) {
    return crc.toString(16).toUpperCase().padStart(4, '0');
  }

  // What `mksfx --test` says of an entry.
  function verdictText(e) {
    switch (e.verdict) {
      case WHOLE: return 'ok';
      case DAMAGED: return 'CRC mismatch, damaged';
      case CUT_SHORT: return 'data cut short';
      case TOO_MANY_BITS: return 'packed with too many bits (' + e.width + ')';
      case REFUSED_TYPE: return 'packing type ' + e.type + ' cannot be extracted';
      case WRITE_FAILED: return 'not saved';
      default: return 'no entry there';
    }
  }

  // Whether the entry gives bytes to hand out: whole, or damaged and then
  // as decoded, as `mksfx --extract` writes it.
  function extractable(e) {
    return e.verdict === WHOLE || e.verdict === DAMAGED || e.verdict === CUT_SHORT;
  }

  function problemText(p) {
    if (!p.code) return '';
    const text = PROBLEMS[p.code] + p.offset;
    if (p.code === 3) return text + ')';
    if (p.code === 4) return text + ' would run past offset 4294967295, the most a program file can use';
    return text;
  }

  // Why no archive can be read in a file, as `mksfx --list` says it.
  function locateText(o) {
    if (o.problem === LOCATE_NOT_PROGRAM) return o.problemText;
    const kind = o.kind === 'file' ? '' : 'a ' + o.kind;
    if (o.problem === LOCATE_DISAGREES)
      return kind + ' whose configuration block puts its archive at byte ' + o.blockOffset +
        ', but whose headers say the image ends at byte ' + o.imageEnd + '; the two must agree, so nothing is read';
    return kind + ', but ' + o.problemText + '; so nothing is read';
  }

  // The closing line of `mksfx --test`.
  function summaryText(count, damaged, problem) {
    if (damaged === 0 && !problem.code) {
      if (count === 0) return 'no entries';
      if (count === 1) return 'the one entry is whole';
      return 'all ' + count + ' entries whole';
    }
    return damaged + ' of ' + count + (count === 1 ? ' entry' : ' entries') + ' damaged' +
      (problem.code ? ', archive damaged' : '');
  }

  // The module's calls on one instance (a factory's result).
  function wrap(mod) {
    function current() {
      const raw = cString(mod, mod._web_entry_name(), 13);
      const safe = cString(mod, mod._web_entry_safe_name(), 13);
      return {
        raw: Array.from(raw),
        name: nameText(raw),
        nameSafe: mod._web_entry_name_is_safe() !== 0,
        saveAs: nameText(safe),
        type: mod._web_entry_type(),
        packed: mod._web_entry_packed(),
        unpacked: mod._web_entry_unpacked(),
        date: mod._web_entry_date(),
        time: mod._web_entry_time(),
        crc: mod._web_entry_crc(),
        offset: mod._web_entry_offset(),
        cutShort: mod._web_entry_cut_short() !== 0,
        rle: mod._web_entry_rle(),
        verdict: -1,
        width: 0,
      };
    }
    return {
      // Begins on a file: what it is and where its archive starts.
      open(read, size) {
        mod.sfxRead = read;
        const problem = mod._web_open(size);
        const o = {
          found: problem === LOCATE_FOUND, problem, kind: KINDS[mod._web_kind()] || KINDS[4],
          offset: mod._web_archive_offset(), blockOffset: mod._web_block_offset(), imageEnd: mod._web_image_end(),
          problemText: nameText(cString(mod, mod._web_locate_text(problem), 200)),
          plain: nameText(cString(mod, mod._web_locate_plain(problem), 200)),
        };
        o.why = o.found ? '' : locateText(o);
        return o;
      },
      // The next entry, or null at the end of the archive.
      next() {
        return mod._web_next() ? current() : null;
      },
      // Decodes the entry `next` gave last, writing nothing; sets its verdict.
      test(e) {
        e.verdict = mod._web_test();
        e.width = mod._web_entry_width();
        return e.verdict;
      },
      // What ended the walk before the end of the archive, if anything.
      problem() {
        return { code: mod._web_problem(), offset: mod._web_problem_offset() };
      },
      // One entry of the file open, decoded again, its bytes handed to
      // `write` as they come (a Uint8Array that is valid during the call
      // only). `write` returns false to stop the decoding, or a promise to
      // have it wait (for a slower disk) until the promise settles, false
      // stopping it then. `read`, when given, reads the file for this
      // extraction (a reader that may answer with a promise). A promise of
      // the verdict; until it settles, nothing else of the module may be
      // called.
      async extract(e, write, read) {
        let waiting = null;
        const later = (r) => r && typeof r.then === 'function';
        mod.sfxWrite = (bytes) => {
          const r = write(bytes);
          if (later(r)) {
            waiting = r;
            return 2;
          }
          return r === false ? 0 : 1;
        };
        mod.sfxWait = async () => {
          const r = await waiting;
          waiting = null;
          return r === false ? 0 : 1;
        };
        if (read) {
          mod.sfxRead = (at, n) => {
            const r = read(at, n);
            if (!later(r)) return r;
            waiting = r;
            return null;
          };
        }
        const verdict = await mod.ccall('web_extract', 'number', ['number', 'number'], [e.offset, e.rle], { async: true });
        return { verdict, width: mod._web_entry_width(), type: e.type };
      },
    };
  }

  return {
    WHOLE, DAMAGED, CUT_SHORT, TOO_MANY_BITS, REFUSED_TYPE, WRITE_FAILED, NO_ENTRY,
    wrap, nameText, dateText, timeText, crcText, verdictText, extractable, problemText, summaryText, locateText,
  };
});
