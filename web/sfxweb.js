// The page's module as JavaScript sees it: opening a file, the walk, the
// test and the extraction of one entry (web/module.h). Every code it
// compares with and every text of mksfx's it shows comes from the module
// (`codes`, read from web_codes; the verdicts', problems' and summaries'
// words); what is here is the page's own: names and dates as text, and
// what a verdict is to the page. Loaded by the worker (importScripts, as
// `SfxWeb`), by the page, which takes the codes from the worker's first
// message, and by the tests under node (require).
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

  // The module's codes by name (web_codes), the same for every instance:
  // WHOLE, DAMAGED, CUT_SHORT, WRITE_FAILED, REFUSED_NAME, ... and FOUND.
  const codes = {};
  function readCodes(text) {
    for (const line of text.split('\n')) {
      const [name, value] = line.split(' ');
      if (name) codes[name] = Number(value);
    }
    return codes;
  }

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

  // What a verdict is to the page: 'whole'; 'damaged' (its bytes saved as
  // decoded, under a name that says so; `cut` when the file cuts them
  // short); 'refused' (a name the extractor does not create: its bytes
  // saved under a safe name); 'nothing' to save (a packing type the
  // extractor refuses, too wide a code).
  function verdictKind(v) {
    if (v === codes.WHOLE) return 'whole';
    if (v === codes.DAMAGED || v === codes.CUT_SHORT) return 'damaged';
    if (v === codes.REFUSED_NAME) return 'refused';
    return 'nothing';
  }

  // Whether the entry gives bytes to hand out.
  function extractable(v) {
    return verdictKind(v) !== 'nothing';
  }

  // The module's calls on one instance (a factory's result).
  function wrap(mod) {
    readCodes(String.fromCharCode(...cString(mod, mod._web_codes(), 4000)));
    const text = (ptr) => nameText(cString(mod, ptr, 1000));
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
        refusal: mod._web_entry_refusal(),
        verdict: -1,
        text: '',
      };
    }
    return {
      // Begins on a file (`name`, the name it may be run by): what it is
      // and where its archive starts; `why` says why nothing can be read,
      // `note` when its image is none the page knows.
      open(read, size, name) {
        mod.sfxRead = read;
        const problem = mod.ccall('web_open', 'number', ['number', 'string'], [size, name || '']);
        return {
          found: problem === codes.FOUND, problem, kind: text(mod._web_kind_text()),
          offset: mod._web_archive_offset(), why: text(mod._web_locate_text()),
          plain: text(mod._web_locate_plain(problem)), note: text(mod._web_image_note()),
        };
      },
      // The next entry, or null at the end of the archive.
      next() {
        return mod._web_next() ? current() : null;
      },
      // Decodes the entry `next` gave last, writing nothing (or judges it
      // by its refusal alone); sets its verdict and what `mksfx --test`
      // says of it.
      test(e) {
        e.verdict = mod._web_test();
        e.text = text(mod._web_verdict_text(e.verdict));
        return e.verdict;
      },
      // The same words for a verdict of the entry `next` or `extract` gave last.
      verdictText(v) {
        return text(mod._web_verdict_text(v));
      },
      // How the walk ended: `early` before the end of the archive, with
      // the line `mksfx --list` ends with; else `text` is the note of an
      // archive without its end marker, or empty.
      problem() {
        return { early: mod._web_ended_early() !== 0, text: text(mod._web_end_text()) };
      },
      // The closing line of `mksfx --test`, once the walk has ended.
      summary(count, notWhole) {
        return text(mod.ccall('web_summary_text', 'number', ['number', 'number'], [count, notWhole]));
      },
      // One entry of the file open, decoded again, its bytes handed to
      // `write` as they come (a Uint8Array that is valid during the call
      // only). `write` returns false to stop the decoding, or a promise to
      // have it wait (for a slower disk) until the promise settles, false
      // stopping it then. `read`, when given, reads the file for this
      // extraction (a reader that may answer with a promise). A promise of
      // the verdict and its words; until it settles, nothing else of the
      // module may be called.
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
        return { verdict, text: text(mod._web_verdict_text(verdict)), type: e.type };
      },
    };
  }

  return { codes, readCodes, wrap, nameText, dateText, timeText, crcText, verdictKind, extractable };
});
