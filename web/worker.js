// The page's worker: every reading and decoding happens here, off the
// page's thread, so that a large file never stops the page from answering.
//
// Two instances of the module: sfx-module lists and tests, sfx-save hands
// an entry's bytes out as it decodes them (sfxweb.js, web/module.h) and
// tests the large stored entries, whose test is mostly reading and which
// its reads that can wait make quicker. A file is walked twice: first its
// headers alone, so that every entry's name is known before any is given a
// safe one, then every entry is tested. The
// walks go on in slices of about 30 ms, and everything that uses a module
// (a slice, a saving) waits for what runs before it, one at a time.
//
// Messages from the page: {type: 'open', file} starts on a file (a File or
// Blob); {type: 'save', gen, id, what, to, ...} saves an entry (`what` its
// index) or the zip of them all (`what` 'all'), `to` saying where the bytes
// go: 'memory' (a Blob handed back, for what fits), 'handle' (a file the
// person chose, `handle`), 'port' (the service worker's stream of a
// download, `port`); {type: 'stop', id} stops a saving. `gen` counts the
// files opened, so that an answer about a file the page has left is known
// as such. To the page: 'ready'; 'opened' (what the file is); 'listed',
// 'named' and 'tested', the entries in batches of columns; 'progress' of a
// walk; 'done'; 'saving' (bytes written), 'blob', 'saved' and 'stopped' of
// a saving; 'failed' with what went wrong.
'use strict';
if (typeof SfxModule === 'undefined') importScripts('sfx-module.js', 'sfx-save.js', 'sfxweb.js');
if (typeof downloadZip === 'undefined') {
  try {
    importScripts('client-zip.js');
  } catch (e) { /* the page goes without the zip control */ }
}
const zipper = typeof downloadZip === 'function' ? downloadZip : null;

// Entries listed (and kept for saving) per file; the walk tests those
// beyond too, and counts them. A listed entry costs the page and the
// worker about a hundred bytes each.
const LIST_LIMIT = 1000000;
const SLICE_MS = 30;
// The file is read in windows this large: few calls, each a large read.
const WINDOW = 16 << 20;
// Reads ahead: this many windows' worth of AHEAD_WINDOW bytes at once.
const AHEAD = 4;
const AHEAD_WINDOW = 16 << 20;
// The most an entry's header takes.
const HEADER = 29;
// Bytes handed on in pieces this large: to the disk, to the zip writer.
const PIECE = 1 << 20;
const DISK_PIECE = 4 << 20;

let lister = null, saver = null;
let gen = 0;
let file = null;
let saving = null;  // the saving under way: {id, sink}
let saverOn = null;  // the file the module that saves has open

// The modules' bytes are inlined in the page made to be opened from disk
// (SFX_WASM); else the loader fetches them beside this script.
const binary = (name) => (self.SFX_WASM ? { wasmBinary: self.SFX_WASM[name] } : {});
const loaded = Promise.all([SfxModule(binary('module')), SfxSave(binary('save'))]).then(([a, b]) => {
  lister = SfxWeb.wrap(a);
  saver = SfxWeb.wrap(b);
  postMessage({ type: 'ready', zip: zipper !== null, codes: SfxWeb.codes });
}, (e) => postMessage({ type: 'failed', message: 'the decoder could not be loaded: ' + e }));

// The file's bytes through a window: the module asks for a block of at
// most 65000 bytes at a time, nearly always the next one. A read that goes
// on from the window doubles it, up to WINDOW, so that a long run of data
// costs few large reads; one elsewhere (the next header, past an entry's
// data) starts again from a small one.
function blobReader(blob, onRead) {
  const reader = new FileReaderSync();
  const SMALL = 1 << 16;
  let start = 0, bytes = new Uint8Array(0), size = SMALL;
  return (position, count) => {
    if (position < start || position + count > start + bytes.length) {
      size = position >= start && position <= start + bytes.length ? Math.min(2 * size, WINDOW) : SMALL;
      start = position;
      bytes = new Uint8Array(reader.readAsArrayBuffer(blob.slice(position, position + Math.max(count, size))));
    }
    if (onRead) onRead(position);
    return bytes.subarray(position - start, position - start + count);
  };
}

// A worker of its own that reads windows of the file: a browser hands a
// read's bytes to the thread that asked for them, so that reads asked for
// here would come only while this one waits; there they come while this
// one decodes. Where there is no such worker, the reads are this one's.
let fetcher = null, fetchId = 0;
const fetches = new Map();
const FETCHER = 'onmessage = (e) => { const m = e.data; m.blob.slice(m.start, m.end).arrayBuffer().then(' +
  '(b) => postMessage({ id: m.id, bytes: b }, [b]), (err) => postMessage({ id: m.id, error: String(err) })); };';
function fetchWindow(blob, start, end) {
  if (fetcher === null) {
    try {
      fetcher = new Worker(URL.createObjectURL(new Blob([FETCHER], { type: 'text/javascript' })));
      fetcher.onmessage = (event) => {
        const answer = fetches.get(event.data.id);
        fetches.delete(event.data.id);
        if (answer) answer.done(event.data);
      };
      // One that cannot start hands its reads back to this worker.
      fetcher.onerror = () => {
        fetcher = false;
        for (const [id, answer] of fetches) {
          fetches.delete(id);
          answer.blob.slice(answer.start, answer.end).arrayBuffer().then((b) => answer.done({ bytes: b }),
            (e) => answer.done({ error: String(e) }));
        }
      };
    } catch (e) {
      fetcher = false;
    }
  }
  if (!fetcher) return blob.slice(start, end).arrayBuffer();
  return new Promise((resolve, reject) => {
    const id = ++fetchId;
    fetches.set(id, { blob, start, end, done: (m) => (m.error ? reject(new Error(m.error)) : resolve(m.bytes)) });
    fetcher.postMessage({ id, blob, start, end });
  });
}

// The file's bytes for the module that saves, which can wait for them.
// `span(from, to)` names a stretch of entries (their headers and data):
// there the windows of the next AHEAD * AHEAD_WINDOW bytes from the one
// read on are asked for at once, since the browser hands over a file's
// bytes several times faster to several reads at once than to one after
// another. The reads at once share the browser's pace, so the first
// windows are small and grow to AHEAD_WINDOW: the decoding starts on the
// first while the others come. A
// read there answers with bytes or with a promise of the window it needs;
// elsewhere it reads at once. The module reads an entry's header and the
// first byte of its data through calls that cannot wait: `entry(position)`
// has them there first (and `span` for the stretch's first entry). A
// window that cannot be read ends the file there, and `failure` says why.
function aheadReader(blob, onRead) {
  const now = blobReader(blob);
  let bounds = [], windows = new Map(), from = 0, to = 0, k = 0;
  const ask = () => {
    for (const j of windows.keys()) if (j < k) windows.delete(j);
    for (let j = k; j + 1 < bounds.length && bounds[j] < bounds[k] + AHEAD * AHEAD_WINDOW; j++) {
      if (windows.has(j)) continue;
      const w = { bytes: null };
      w.ready = fetchWindow(blob, bounds[j], bounds[j + 1]).then((b) => {
        w.bytes = new Uint8Array(b);
      }, (e) => {
        w.bytes = new Uint8Array(0);
        reader.failure = reader.failure || e;
      });
      windows.set(j, w);
    }
  };
  // The window that holds `position`, from here on the current one.
  const move = (position) => {
    if (position < bounds[k]) k = 0;
    while (bounds[k + 1] <= position) k++;
    ask();
    return windows.get(k);
  };
  const reader = (position, count) => {
    if (onRead) onRead(position);
    if (position < from || position >= to) return now(position, count);
    const w = move(position);
    if (!w.bytes) return w.ready;
    const skip = position - bounds[k];
    if (skip >= w.bytes.length) return new Uint8Array(0);
    return w.bytes.subarray(skip, Math.min(skip + count, w.bytes.length));
  };
  reader.failure = null;
  reader.span = async (start, end) => {
    from = start;
    to = Math.min(end, blob.size);
    bounds = [from];
    for (let size = 1 << 20; bounds[bounds.length - 1] < to; size = Math.min(2 * size, AHEAD_WINDOW)) {
      bounds.push(Math.min(to, bounds[bounds.length - 1] + size));
    }
    windows = new Map();
    k = 0;
    await reader.entry(from);
  };
  // Has the header of the entry at `position`, and the first byte of its
  // data, there for the calls that cannot wait.
  reader.entry = async (position) => {
    for (const at of [position + HEADER, position]) {
      if (at < from || at >= to) continue;
      const w = move(at);
      if (!w.bytes) await w.ready;
    }
  };
  return reader;
}

// A 'progress' message at most every 200 ms.
function every(ms, f) {
  let last = 0;
  return (...args) => {
    const now = performance.now();
    if (now - last < ms) return;
    last = now;
    f(...args);
  };
}

// One after another: whatever uses a module.
let queue = Promise.resolve();
function job(f) {
  queue = queue.then(f).catch((e) => failed(gen, e));
}
const later = (f) => setTimeout(() => job(f), 0);

function open(blob) {
  const g = gen;
  file = {
    g, blob, size: blob.size, count: 0, tested: 0, damaged: 0, problem: null,
    offset: [], rle: [], type: [], packed: [], unpacked: [], date: [], time: [], crc: [],
    verdict: [], text: [], name: [], safe: [], nameSafe: [], saveAs: [], taken: null, real: null,
  };
  file.progress = every(200, (at) => postMessage({ type: 'progress', gen: g, phase: file.phase, at, size: blob.size }));
  file.read = blobReader(blob, file.progress);
  file.phase = 'list';
  const f = lister.open(file.read, blob.size, blob.name);
  postMessage({
    type: 'opened', gen: g, size: blob.size, found: f.found, kind: f.kind, offset: f.offset, why: f.why,
    plain: f.plain, note: f.note,
  });
  if (f.found) listSlice(file);
}

// `each` of the walk's next entries for about SLICE_MS, or until it
// returns true; true once the walk has ended.
function slice(each) {
  const until = performance.now() + SLICE_MS;
  for (;;) {
    const e = lister.next();
    if (!e) return true;
    if (each(e) || performance.now() >= until) return false;
  }
}

// The headers, a slice at a time; the names once they are all known.
function listSlice(f) {
  if (f.g !== gen) return;
  const start = Math.min(f.count, LIST_LIMIT);
  const end = slice((e) => {
    if (f.count++ < LIST_LIMIT) {
      f.offset.push(e.offset);
      f.type.push(e.type);
      f.unpacked.push(e.unpacked);
      f.date.push(e.date);
      f.time.push(e.time);
      f.name.push(e.name);
      f.safe.push(e.saveAs);
      f.nameSafe.push(e.nameSafe);
      f.packed.push(e.packed);
      f.crc.push(e.crc);
    }
  });
  const n = f.name.length;
  postMessage({
    type: 'listed', gen: f.g, start, name: f.name.slice(start, n), packing: f.type.slice(start, n),
    packed: f.packed.slice(start, n), unpacked: f.unpacked.slice(start, n), date: f.date.slice(start, n),
    time: f.time.slice(start, n), crc: f.crc.slice(start, n),
  });
  if (!end) {
    later(() => listSlice(f));
    return;
  }
  f.problem = lister.problem();
  nameAll(f);
  // The second walk, which tests.
  f.phase = 'test';
  lister.open(f.read, f.size, f.blob.name);
  later(() => testSlice(f));
}

// Names as the file systems a download may land on compare them.
const key = (s) => s.toUpperCase();

// A name with "~n" before its extension.
function numbered(name, n) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) + '~' + n + name.slice(dot) : name + '~' + n;
}

// The first of `name`, `name~2`, ... that no entry has yet and that is no
// other entry's own name; it is then taken.
function unique(f, i, name) {
  const own = key(f.name[i]);
  let c = name;
  for (let n = 2; f.taken.has(key(c)) || (key(c) !== own && f.real.has(key(c))); n++) c = numbered(name, n);
  f.taken.add(key(c));
  return c;
}

// Why an entry is saved under another name than its own (page.js words it).
const RENAMED = { NONE: 0, UNSAFE: 1, BROWSER: 2, REPEATED: 3 };

// One name per entry, given once every name is known: the module's safe
// name, what browsers change at the start of a download's name ('.' that
// would hide it, a blank, '~') as '_', and a number where another entry
// has the name already or has it as its own. The page shows these names,
// saves under them, and names the zip's members so.
function nameAll(f) {
  f.real = new Set(f.name.map(key));
  f.taken = new Set();
  const index = [], saveAs = [], reason = [];
  for (let i = 0; i < f.name.length; i++) {
    const browser = f.safe[i].replace(/^[. ~]+/, (m) => '_'.repeat(m.length));
    const name = unique(f, i, browser);
    f.saveAs.push(name);
    if (name === f.name[i]) continue;
    index.push(i);
    saveAs.push(name);
    reason.push(!f.nameSafe[i] ? RENAMED.UNSAFE : browser !== f.safe[i] ? RENAMED.BROWSER : RENAMED.REPEATED);
  }
  postMessage({ type: 'named', gen: f.g, count: f.count, index, saveAs, reason });
}

// A damaged entry's bytes are saved under a name that says so.
function markDamaged(f, i, verdict) {
  const label = verdict === SfxWeb.codes.CUT_SHORT ? ' (cut short)' : ' (damaged)';
  const base = f.saveAs[i];
  f.taken.delete(key(base));
  const dot = base.lastIndexOf('.');
  return unique(f, i, dot > 0 ? base.slice(0, dot) + label + base.slice(dot) : base + label);
}

// The packing types that store an entry as it is (the archive format's 1
// and 2): reading them is most of their test, and one of more than a MiB is
// tested by the module that saves, whose reads go on several at once.
const STORED = new Set([1, 2]);
const READ_BOUND = 1 << 20;

// The tests, a slice at a time.
function testSlice(f) {
  if (f.g !== gen) return;
  const start = Math.min(f.tested, LIST_LIMIT);
  const renamed = { index: [], saveAs: [] };
  let stored = null;
  const end = slice((e) => {
    if (STORED.has(e.type) && e.packed >= READ_BOUND && e.refusal === SfxWeb.codes.WHOLE) {
      stored = e;
      return true;
    }
    tested(f, e, lister.test(e), e.text, renamed);
    return false;
  });
  const n = f.verdict.length;
  postMessage({ type: 'tested', gen: f.g, start, verdict: f.verdict.slice(start, n), text: f.text.slice(start, n), renamed });
  if (stored) {
    // The stored copy leaves the run-length stage as it was: the walk
    // goes on as though this module had tested it.
    later(async () => {
      if (f.g !== gen) return;
      // One reader for the run of such entries from here on, so that its
      // reads go on from one into the next.
      const i = f.tested;
      if (!f.ahead || !(stored.offset >= f.ahead.from && stored.offset < f.ahead.to)) {
        let to = stored.offset + HEADER + stored.packed;
        for (let j = i + 1; j < f.name.length && STORED.has(f.type[j]) && f.packed[j] >= READ_BOUND; j++) {
          to = f.offset[j] + HEADER + f.packed[j];
        }
        const from = stored.offset;
        f.ahead = { read: aheadReader(f.blob, f.progress), from, to };
        await f.ahead.read.span(from, to);
      }
      const read = f.ahead.read;
      await read.entry(stored.offset);
      openSaver(f);
      const x = await saver.extract(stored, () => undefined, read);
      if (read.failure) throw read.failure;
      const renamedOne = { index: [], saveAs: [] };
      const n0 = f.verdict.length;
      tested(f, stored, x.verdict, x.text, renamedOne);
      postMessage({ type: 'tested', gen: f.g, start: n0, verdict: f.verdict.slice(n0), text: f.text.slice(n0), renamed: renamedOne });
      testSlice(f);
    });
    return;
  }
  if (!end) {
    later(() => testSlice(f));
    return;
  }
  f.phase = 'done';
  postMessage({
    type: 'done', gen: f.g, count: f.count, listed: f.name.length, damaged: f.damaged, problem: f.problem,
  });
}

// An entry's verdict and its words, kept and counted; a damaged one's name
// says so.
function tested(f, e, v, text, renamed) {
  const i = f.tested++;
  if (v !== SfxWeb.codes.WHOLE) f.damaged++;
  if (i >= LIST_LIMIT) return;
  if (e.offset !== f.offset[i]) throw new Error('the file changed while it was read');
  f.rle.push(e.rle);
  f.verdict.push(v);
  f.text.push(text);
  if (SfxWeb.verdictKind(v) === 'damaged') {
    f.saveAs[i] = markDamaged(f, i, v);
    renamed.index.push(i);
    renamed.saveAs.push(f.saveAs[i]);
  }
}

// The module that saves, on the file; once per file, since nothing else
// uses it meanwhile.
function openSaver(f) {
  if (saverOn === f) return;
  saver.open(f.read, f.size, f.blob.name);
  saverOn = f;
}

// What an entry of the file is to the module.
function entry(f, i) {
  return { offset: f.offset[i], rle: f.rle[i], type: f.type[i] };
}

// Bytes gathered into pieces of `size`, each handed to `flush` (which may
// keep it: the next piece is a new one), which may return a promise (of
// false to stop); `write` returns what `flush` did, so that the module
// waits for it.
function pieces(size, flush) {
  let buf = new Uint8Array(size), used = 0;
  return {
    write(bytes) {
      let r;
      for (let at = 0; at < bytes.length;) {
        const n = Math.min(bytes.length - at, size - used);
        buf.set(bytes.subarray(at, at + n), used);
        used += n;
        at += n;
        if (used === size) {
          r = flush(buf);
          buf = new Uint8Array(size);
          used = 0;
        }
      }
      return r;
    },
    end() {
      return used ? flush(buf.subarray(0, used)) : undefined;
    },
  };
}

// Where a saving's bytes go. Each sink: `write(bytes)` (undefined, false,
// or a promise of either), `close()` once all is written, `abort()`, and
// `why` once it has refused bytes.
function memorySink(limit, id, type) {
  const parts = [];
  let size = 0;
  const sink = {
    why: '',
    write(bytes) {
      if (sink.why) return false;
      size += bytes.length;
      if (size > limit) {
        sink.why = 'too large to hold in memory';
        return false;
      }
      parts.push(bytes.slice());
      return undefined;
    },
    async close() {
      // A type of its own, so that the browser adds no extension it guesses.
      postMessage({ type: 'blob', id, blob: new Blob(parts, { type }) });
    },
    async abort() {},
    stop() {
      sink.why = 'stopped';
    },
  };
  return sink;
}

// A file the person chose (the File System Access API): written in large
// pieces, each awaited; what is written shows under its name only once it
// is closed. A file the picker made for this (still empty) goes again
// should the saving fail.
async function fileSink(handle) {
  const fresh = (await handle.getFile()).size === 0;
  const writable = await handle.createWritable();
  let stopped = false;
  const sink = {
    why: '',
    write: null,
    async close() {
      const r = out.end();
      if (r && (await r) === false) throw new Error(sink.why);
      await writable.close();
    },
    async abort() {
      try {
        await writable.abort();
        if (fresh && handle.remove) await handle.remove();
      } catch (e) { /* gone already */ }
    },
    stop() {
      stopped = true;
      sink.why = 'stopped';
    },
  };
  const out = pieces(DISK_PIECE, (piece) => {
    if (stopped) return false;
    return writable.write(piece).then(() => !stopped, (e) => {
      sink.why = 'the file could not be written (' + (e.message || e) + ')';
      return false;
    });
  });
  sink.write = (bytes) => (stopped ? false : out.write(bytes));
  return sink;
}

// The service worker's stream of a download (sw.js): it asks for each
// piece ('pull') as the browser takes the bytes, and says when the
// download was cancelled.
function portSink(port) {
  let credits = 0, wake = null, cancelled = false;
  const waitForCredit = () => new Promise((resolve) => {
    wake = resolve;
  });
  // A download the browser never starts would hold the module forever.
  const started = setTimeout(() => {
    if (credits === 0 && !cancelled) {
      cancelled = true;
      sink.why = 'the browser did not start the download';
      if (wake) wake();
    }
  }, 30000);
  port.onmessage = (event) => {
    if (event.data === 'pull') credits++;
    else if (event.data === 'cancel') {
      cancelled = true;
      if (!sink.why) sink.why = 'the download was cancelled';
    }
    clearTimeout(started);
    if (wake) {
      const w = wake;
      wake = null;
      w();
    }
  };
  const send = async (piece) => {
    while (credits === 0 && !cancelled) await waitForCredit();
    if (cancelled) return false;
    credits--;
    const copy = piece.slice();
    port.postMessage({ chunk: copy.buffer }, [copy.buffer]);
    return true;
  };
  const out = pieces(PIECE, (piece) => send(piece));
  const sink = {
    why: '',
    write: (bytes) => (cancelled ? false : out.write(bytes)),
    async close() {
      const r = out.end();
      if (r && (await r) === false) throw new Error(sink.why);
      port.postMessage({ end: true });
    },
    async abort() {
      port.postMessage({ error: sink.why || 'not saved' });
    },
    stop() {
      cancelled = true;
      sink.why = 'stopped';
      if (wake) wake();
    },
  };
  return sink;
}

async function makeSink(m) {
  if (m.to === 'handle') return fileSink(m.handle);
  if (m.to === 'port') return portSink(m.port);
  return memorySink(m.limit, m.id, m.what === 'all' ? 'application/zip' : 'application/octet-stream');
}

// Bytes reported at most every 200 ms.
function counter(id, total) {
  const report = every(200, (n) => postMessage({ type: 'saving', id, written: n, total }));
  let written = 0;
  return {
    add(n) {
      written += n;
      report(written);
    },
    get written() {
      return written;
    },
  };
}

const CHANGED = 'the file changed since it was tested';
// Whether a saving's verdict is the test's: an entry the extractor refuses
// by its name was not decoded then, and may come out whole or damaged.
function asTested(f, i, v) {
  return v === f.verdict[i] || (f.verdict[i] === SfxWeb.codes.REFUSED_NAME && SfxWeb.extractable(v));
}
const UNREADABLE = 'the file could no longer be read';

async function saveEntry(f, i, sink, id) {
  const count = counter(id, f.unpacked[i]);
  const read = aheadReader(f.blob);
  openSaver(f);
  await read.span(f.offset[i], f.offset[i] + HEADER + f.packed[i]);
  const x = await saver.extract(entry(f, i), (bytes) => {
    count.add(bytes.length);
    return sink.write(bytes);
  }, read);
  if (read.failure) throw new Error(UNREADABLE);
  if (x.verdict === SfxWeb.codes.WRITE_FAILED) throw new Error(sink.why || 'not saved');
  if (!asTested(f, i, x.verdict)) throw new Error(CHANGED);
  await sink.close();
  return { name: f.saveAs[i], written: count.written, leftOut: [] };
}

// A queue of pieces between the module, which decodes an entry, and the
// zip writer, which reads them as an async iterable: `put` returns a
// promise while the writer is two pieces behind, and false once the queue
// is cancelled (the zip stopped), which stops the decoding.
function channel() {
  const items = [];
  let waiting = null, taken = null, ended = false, cancelled = false, failure = null;
  const wake = (which, value) => {
    if (which) which(value);
  };
  return {
    put(piece) {
      if (cancelled) return false;
      items.push(piece);
      wake(waiting);
      waiting = null;
      if (items.length < 2) return undefined;
      return new Promise((resolve) => {
        taken = resolve;
      });
    },
    end(error) {
      ended = true;
      failure = error || null;
      wake(waiting);
      waiting = null;
    },
    cancel() {
      cancelled = true;
      items.length = 0;
      wake(taken, false);
      taken = null;
    },
    async *[Symbol.asyncIterator]() {
      for (;;) {
        if (items.length) {
          yield items.shift();
          if (items.length < 2) {
            wake(taken, true);
            taken = null;
          }
          continue;
        }
        if (failure) throw failure;
        if (ended) return;
        await new Promise((resolve) => {
          waiting = resolve;
        });
      }
    },
  };
}

// The entry's date and time as the extractor gives them to a file: local
// time, each field brought into range; zip files hold 1980 to 2099.
function entryDate(f, i) {
  const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);
  const date = f.date[i], time = f.time[i];
  const year = Math.min((date >> 9) + 1980, 2099);
  return new Date(year, clamp((date >> 5) & 15, 1, 12) - 1, clamp(date & 31, 1, 31),
    clamp(time >> 11, 0, 23), clamp((time >> 5) & 63, 0, 59), clamp((time & 31) * 2, 0, 58));
}

// Every entry that gives bytes, under its name, as one zip streamed to the
// sink; those that give none are named in the answer.
async function saveZip(f, sink, id) {
  const members = [], leftOut = [];
  for (let i = 0; i < f.name.length; i++) {
    if (SfxWeb.extractable(f.verdict[i])) members.push(i);
    else leftOut.push(f.saveAs[i]);
  }
  const total = members.reduce((n, i) => n + f.unpacked[i], 0);
  const count = counter(id, total);
  const read = aheadReader(f.blob);
  openSaver(f);
  async function* inputs() {
    for (const i of members) {
      const ch = channel();
      const out = pieces(PIECE, (piece) => ch.put(piece));
      await read.span(f.offset[i], f.offset[i] + HEADER + f.packed[i]);
      const decoded = saver.extract(entry(f, i), (bytes) => out.write(bytes), read).then((x) => {
        out.end();
        if (read.failure) ch.end(new Error(UNREADABLE));
        else if (x.verdict === SfxWeb.codes.WRITE_FAILED) ch.end(new Error(sink.why || 'not saved'));
        else if (!asTested(f, i, x.verdict)) ch.end(new Error(CHANGED));
        else ch.end();
      });
      try {
        yield { name: f.saveAs[i], lastModified: entryDate(f, i), input: ch };
      } finally {
        // A zip that stopped inside this member stops its decoding too.
        ch.cancel();
        await decoded;
      }
    }
  }
  const zip = zipper(inputs(), { buffersAreUTF8: true }).body.getReader();
  for (;;) {
    const { done, value } = await zip.read();
    if (done) break;
    count.add(value.length);
    const r = sink.write(value);
    if (r === false || (r && (await r) === false)) {
      await zip.cancel().catch(() => {});
      throw new Error(sink.why || 'not saved');
    }
  }
  await sink.close();
  const more = f.count - f.name.length;
  return { name: null, written: count.written, leftOut, more };
}

async function save(m) {
  const f = file;
  if (m.gen !== gen || !f || (m.what !== 'all' && !(m.what < f.name.length)) || (m.what === 'all' && !zipper)) {
    if (m.port) m.port.postMessage({ error: 'not saved' });
    return;
  }
  let sink = null;
  try {
    sink = await makeSink(m);
    saving = { id: m.id, sink };
    const r = m.what === 'all' ? await saveZip(f, sink, m.id) : await saveEntry(f, m.what, sink, m.id);
    // The person may have chosen another name in the picker.
    if (m.handle) r.name = m.handle.name;
    postMessage({ type: 'saved', id: m.id, ...r });
  } catch (e) {
    if (sink) await sink.abort();
    postMessage({ type: 'stopped', id: m.id, why: String((e && e.message) || e) });
  } finally {
    saving = null;
  }
}

function failed(g, e) {
  postMessage({ type: 'failed', gen: g, message: String((e && e.message) || e) });
}

// Messages that come before the modules are loaded wait for them, in
// order. A newer file, or the page's stop, ends a saving at once.
onmessage = (event) => {
  const m = event.data;
  if (m.type === 'open') {
    gen++;
    if (saving) saving.sink.stop();
  } else if (m.type === 'stop') {
    if (saving && saving.id === m.id) saving.sink.stop();
    return;
  }
  loaded.then(() => {
    if (!lister) return;
    const g = gen;
    if (m.type === 'open') job(() => (g === gen ? open(m.file) : undefined));
    else if (m.type === 'save') job(() => save(m));
  });
};
