// The page's worker: every decoding happens here, off the page's thread,
// so that a large file never stops the page from answering.
//
// Messages from the page: {type: 'open', file} starts on a file (a File or
// Blob); {type: 'extract', gen, index} asks for one entry's bytes, and
// {type: 'zip', gen} for every entry's in one zip file. `gen` counts the
// files opened, so that an answer about a file the page has left is known
// as such. To the page: 'ready' once the module is loaded; 'opened' (what
// the file is); 'entries', a batch of tested entries; 'progress' while a
// large entry decodes; 'done' with the closing verdict; 'extracted' and
// 'zipped' with bytes; 'failed' with what went wrong.
//
// The walk goes on in slices of about 50 ms, so that a newer file or a
// download waits no longer than that (or than one entry's decoding).
'use strict';
importScripts('sfx-module.js', 'sfxweb.js');

let zipper = null;
try {
  importScripts('fflate.js');
  zipper = self.fflate;
} catch (e) {
  zipper = null;
}

// Entries listed (and kept for downloads) per file; the walk tests those
// beyond it too, and counts them, but a file of millions of tiny entries
// would not fit the page.
const LIST_LIMIT = 100000;

let web = null;
let gen = 0;
let file = null;  // {blob, size, entries, count, damaged, reader}

const loaded = SfxModule().then((mod) => {
  web = SfxWeb.wrap(mod);
  postMessage({ type: 'ready', zip: zipper !== null });
}, (e) => postMessage({ type: 'failed', message: 'the decoder could not be loaded: ' + e }));

// The file's bytes, read in windows of 1 MiB: the module asks for a block of
// at most 65000 bytes at a time, nearly always the next one.
function blobReader(blob, onRead) {
  const reader = new FileReaderSync();
  const WINDOW = 1 << 20;
  let start = 0, bytes = new Uint8Array(0);
  return (position, count) => {
    if (position < start || position + count > start + bytes.length) {
      start = position;
      bytes = new Uint8Array(reader.readAsArrayBuffer(blob.slice(position, position + Math.max(count, WINDOW))));
    }
    onRead(position);
    return bytes.subarray(position - start, position - start + count);
  };
}

// A 'progress' message at most every 100 ms, from the reader.
function progressReporter(g, size) {
  let last = 0;
  return (position) => {
    const now = performance.now();
    if (now - last < 100) return;
    last = now;
    postMessage({ type: 'progress', gen: g, at: position, size });
  };
}

function open(blob) {
  const g = ++gen;
  file = { blob, size: blob.size, entries: [], count: 0, damaged: 0 };
  file.reader = blobReader(blob, progressReporter(g, blob.size));
  const f = web.open(file.reader, blob.size);
  postMessage({ type: 'opened', gen: g, size: blob.size, found: f.found, kind: f.kind, offset: f.offset, why: f.why });
  if (f.found) walk(g);
}

function walk(g) {
  if (g !== gen) return;
  try {
    walkSlice(g);
  } catch (e) {
    failed(g, e);
  }
}

function walkSlice(g) {
  const batch = [];
  const until = performance.now() + 50;
  for (;;) {
    const e = web.next();
    if (!e) break;
    web.test(e);
    e.index = file.count++;
    e.verdictText = SfxWeb.verdictText(e);
    if (e.verdict !== SfxWeb.WHOLE) file.damaged++;
    if (e.index < LIST_LIMIT) {
      file.entries.push(e);
      batch.push(e);
    }
    if (performance.now() >= until) {
      postMessage({ type: 'entries', gen: g, entries: batch });
      setTimeout(() => walk(g), 0);
      return;
    }
  }
  const problem = web.problem();
  postMessage({ type: 'entries', gen: g, entries: batch });
  postMessage({
    type: 'done', gen: g, count: file.count, damaged: file.damaged, listed: file.entries.length,
    problem: SfxWeb.problemText(problem),
    summary: SfxWeb.summaryText(file.count, file.damaged, problem),
  });
}

function extract(g, index) {
  if (g !== gen || !file.entries[index]) return;
  const e = file.entries[index];
  const x = web.extract(e);
  postMessage({
    type: 'extracted', gen: g, index, name: e.saveAs, verdict: x.verdict, verdictText: SfxWeb.verdictText(x),
    bytes: x.bytes.buffer,
  }, [x.bytes.buffer]);
}

// The entry's date and time as the extractor gives them to a file: local
// time, each field brought into range; zip files hold 1980 to 2099.
function entryDate(e) {
  const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);
  const year = Math.min((e.date >> 9) + 1980, 2099);
  return new Date(year, clamp((e.date >> 5) & 15, 1, 12) - 1, clamp(e.date & 31, 1, 31),
    clamp(e.time >> 11, 0, 23), clamp((e.time >> 5) & 63, 0, 59), clamp((e.time & 31) * 2, 0, 58));
}

// Every entry that gives bytes, under its name (a second of a name gets
// "~2" before its extension, and so on).
function zip(g) {
  if (g !== gen || !zipper) return;
  const files = {};
  let count = 0;
  for (const e of file.entries) {
    if (!SfxWeb.extractable(e)) continue;
    const x = web.extract(e);
    if (!SfxWeb.extractable(x)) continue;
    let name = e.saveAs;
    for (let n = 2; Object.prototype.hasOwnProperty.call(files, name); n++) {
      const dot = e.saveAs.lastIndexOf('.');
      name = dot > 0 ? e.saveAs.slice(0, dot) + '~' + n + e.saveAs.slice(dot) : e.saveAs + '~' + n;
    }
    files[name] = [x.bytes, { mtime: entryDate(e) }];
    count++;
  }
  const bytes = zipper.zipSync(files, { level: 1 });
  postMessage({ type: 'zipped', gen: g, count, bytes: bytes.buffer }, [bytes.buffer]);
}

function failed(g, e) {
  postMessage({ type: 'failed', gen: g, message: String((e && e.message) || e) });
}

// Messages that come before the module is loaded wait for it, in order.
onmessage = (event) => loaded.then(() => {
  const m = event.data;
  if (!web) return;
  try {
    if (m.type === 'open') open(m.file);
    else if (m.type === 'extract') extract(m.gen, m.index);
    else if (m.type === 'zip') zip(m.gen);
  } catch (e) {
    failed(m.type === 'open' ? gen : m.gen, e);
  }
});
