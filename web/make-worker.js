// The maker's worker (make.js starts it): packing happens here, off the
// page's thread, through the maker module (sfx-maker.js, web/maker.h) and
// its glue (sfxmake.js). The files are read a block at a time
// (FileReaderSync), never whole; the candidates' data and the program
// file are held as Blobs, which the browser may keep on disk, up to the
// page's limit (a stored file's data is the chosen file itself, not a
// copy); or, with a file the person chose (a FileSystemFileHandle),
// the program file is written there as it is made, and shows under its
// name only once it is whole (a file left empty by the picker goes again
// should the making fail).
//
// Messages from the page: {type: 'make', id, files: [{file, path}],
// options, handle, limit}; {type: 'stop', id}. To the page: 'progress'
// {done, total}, 'refused' {problems, warnings, mapped} (mksfx's lines),
// 'made' {blob or savedAs, size, warnings, mapped}, 'failed' {message}.
'use strict';
if (typeof SfxMaker === 'undefined') importScripts('sfx-maker.js', 'sfxmake.js');

const binary = self.SFX_WASM ? { wasmBinary: self.SFX_WASM.maker } : {};
const loaded = SfxMaker(binary).then((mod) => SfxMake.wrap(mod));
let stopped = null;  // the id of the run asked to stop

// A file's bytes, read as the maker asks.
function reader(file) {
  const sync = new FileReaderSync();
  return (at, n) => new Uint8Array(sync.readAsArrayBuffer(file.slice(at, at + n)));
}

// Where the program file goes: parts held as Blobs, or written to the
// chosen file in order.
async function destination(m) {
  if (!m.handle) {
    const parts = [];
    let size = 0;
    return {
      put(part) {
        size += part.size !== undefined ? part.size : part.length;
        if (size > m.limit) {
          throw new Error('it would be larger than the ' + m.limit.toLocaleString('en') + ' bytes this page ' +
            'holds in memory; in a browser that lets a page write a file as it is made (such as Chrome or Edge) ' +
            'it is written to a file you choose instead');
        }
        parts.push(part);
      },
      async drain() {},
      async close() {
        return { blob: new Blob(parts, { type: 'application/octet-stream' }) };
      },
      async abort() {},
    };
  }
  const fresh = (await m.handle.getFile()).size === 0;
  const writable = await m.handle.createWritable();
  let pending = Promise.resolve();
  return {
    put(part) {
      pending = pending.then(() => writable.write(part));
    },
    // The next entry waits for the disk.
    drain: () => pending,
    async close() {
      await pending;
      await writable.close();
      return { savedAs: m.handle.name };
    },
    async abort() {
      try {
        await pending.catch(() => {});
        await writable.abort();
        if (fresh && m.handle.remove) await m.handle.remove();
      } catch (e) { /* gone already */ }
    },
  };
}

async function make(m) {
  const maker = await loaded;
  stopped = null;
  const files = m.files.map(({ file, path }) => ({
    path, size: file.size, mtime: Math.floor(file.lastModified / 1000), read: reader(file),
    // A stored file is the file itself: a browser refuses to read it on
    // once it has changed, so the download fails rather than differ.
    part: () => file.slice(0, file.size),
  }));
  let out = null;
  let r = null;
  try {
    out = await destination(m);
    r = await maker.make(files, m.options, {
      out: (part) => out.put(part),
      drain: () => out.drain(),
      keep: (piece) => new Blob([piece]),
      progress: (done, total) => postMessage({ type: 'progress', id: m.id, done, total }),
      pause: async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (stopped === m.id) throw new Error('stopped');
      },
    });
    if (r.refused) {
      await out.abort();
      postMessage({ type: 'refused', id: m.id, problems: r.problems, warnings: r.warnings, mapped: r.mapped });
      return;
    }
    const done = await out.close();
    postMessage({ type: 'made', id: m.id, size: r.size, warnings: r.warnings, mapped: r.mapped, ...done });
  } catch (e) {
    if (out) await out.abort();
    const message = String((e && e.message) || e);
    postMessage({
      type: 'failed', id: m.id,
      message: /NotReadable|NotFound/.test(message) ? 'a file could not be read: it may have been changed, moved or ' +
        'deleted since it was chosen' : message,
    });
  }
}

let queue = Promise.resolve();
onmessage = (event) => {
  const m = event.data;
  if (m.type === 'stop') stopped = m.id;
  else if (m.type === 'make') queue = queue.then(() => make(m));
};
