// The page's second part (index.html): making a program file. It gathers
// the files chosen or dropped (a folder's with their paths inside it,
// "folder/sub/file", as a walk of the folder gives them to mksfx), hands
// them with the options to a worker of its own (make-worker.js), started
// when the part is first used so that the reading part loads nothing of
// it, shows the worker's progress and what it says (mksfx's lines: the
// problems that refuse a run, the warnings, the short names given) in
// #make-status, and hands the program file made to the browser as a
// download. One that would be larger than the page holds in memory is
// written to a file the person chooses where the browser can (the File
// System Access API); the worker writes it there and, should the making
// fail or stop, leaves no file under its name.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const status = $('make-status'), bar = $('make-progress'), go = $('make-go'), stop = $('make-stop');
  // The most of a program file the page holds in memory (make-worker.js);
  // a test may set less (window.sfxMakeMemoryLimit) to try what lies beyond.
  const memoryLimit = () => window.sfxMakeMemoryLimit || 1 << 30;
  // What a stored file adds to the program file at most, besides its
  // bytes: its header; the image and the end marker once.
  const HEADER = 29, IMAGE_MAX = 1 << 16;
  const fmt = (n) => n.toLocaleString('en');

  // The files to pack: {file, path}.
  let chosen = [];
  let worker = null, running = null;

  function show(parts) {
    status.replaceChildren(...parts);
  }
  function line(text, cls) {
    const p = document.createElement('p');
    p.textContent = text;
    if (cls) p.className = cls;
    return p;
  }
  // mksfx's own lines, as it writes them.
  function block(lines, cls) {
    const pre = document.createElement('pre');
    pre.textContent = lines.join('\n');
    if (cls) pre.className = cls;
    return pre;
  }

  // The files of one choice: the input that did not make it shows none.
  function choose(files, from) {
    chosen = files;
    for (const id of ['make-files', 'make-folder']) if (id !== from) $(id).value = '';
    const size = files.reduce((n, f) => n + f.file.size, 0);
    $('make-chosen').textContent = files.length === 0 ? 'No files chosen yet.'
      : fmt(files.length) + (files.length === 1 ? ' file, ' : ' files, ') + fmt(size) + ' bytes' +
        (files.length <= 5 ? ': ' + files.map((f) => f.path).join(', ') : ', ' + files[0].path + ' and more') +
        '.';
  }

  $('make-files').addEventListener('change', (event) => {
    choose([...event.target.files].map((file) => ({ file, path: file.name })), 'make-files');
  });
  $('make-folder').addEventListener('change', (event) => {
    choose([...event.target.files].map((file) => ({ file, path: file.webkitRelativePath || file.name })), 'make-folder');
  });

  // The files under a dropped folder, with their paths from the folder.
  function entries(reader) {
    return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
  }
  async function walk(entry, out) {
    const path = entry.fullPath.replace(/^\/+/, '');
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      out.push({ file, path });
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (let batch; (batch = await entries(reader)).length;) for (const e of batch) await walk(e, out);
    }
  }
  const zone = $('make-drop');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    event.stopPropagation();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', async (event) => {
    // Dropped here, the files are the maker's, not the reading part's.
    event.preventDefault();
    event.stopPropagation();
    zone.classList.remove('over');
    const items = [...event.dataTransfer.items].filter((x) => x.kind === 'file');
    const tops = items.map((x) => (x.webkitGetAsEntry ? x.webkitGetAsEntry() : null));
    if (tops.some((e) => !e)) {
      choose([...event.dataTransfer.files].map((file) => ({ file, path: file.name })));
      return;
    }
    const out = [];
    try {
      for (const e of tops) await walk(e, out);
    } catch (e) {
      show([line('The dropped files could not be read: ' + (e.message || e) + '.', 'refused')]);
      return;
    }
    choose(out);
  });
  $('make-type').addEventListener('change', () => {
    $('make-width').disabled = $('make-type').value !== '8';
  });

  function startWorker() {
    const inline = $('sfx-make-worker');
    const w = inline ? new Worker(URL.createObjectURL(new Blob([inline.textContent], { type: 'text/javascript' })))
      : new Worker('make-worker.js');
    w.onmessage = (event) => answer(event.data);
    w.onerror = (event) => {
      finish();
      show([line('The maker could not be started: ' + (event.message || 'it did not load') + '.', 'refused')]);
    };
    return w;
  }

  function download(blob, name) {
    const url = URL.createObjectURL(blob);
    const a = Object.assign(document.createElement('a'), { href: url, download: name });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function finish() {
    running = null;
    go.disabled = false;
    stop.hidden = true;
    bar.hidden = true;
  }

  // What the worker said besides the outcome: mksfx's warnings and short names.
  function said(m) {
    const parts = [];
    if (m.warnings && m.warnings.length) parts.push(block(m.warnings.map((w) => 'warning: ' + w)));
    if (m.mapped && m.mapped.length) parts.push(block(m.mapped));
    return parts;
  }

  function answer(m) {
    if (!running || m.id !== running.id) return;
    const name = running.name;
    switch (m.type) {
      case 'progress':
        bar.hidden = false;
        bar.value = m.total > 0 ? m.done / m.total : 0;
        status.firstChild.textContent = 'Packing ' + name + '… ' +
          (m.total > 0 ? Math.floor(100 * m.done / m.total) : 0) + ' %';
        break;
      case 'refused':
        finish();
        show([line(name + ' was not made:', 'refused'), block(m.problems, 'refused'), ...said(m)]);
        break;
      case 'made':
        finish();
        if (m.blob) download(m.blob, name);
        show([line('Made ' + (m.savedAs || name) + ': ' + fmt(m.size) + ' bytes.'), ...said(m)]);
        break;
      case 'failed':
        finish();
        show([line(name + ' was not made: ' + m.message + '.', 'refused'), ...said(m)]);
        break;
    }
  }

  go.addEventListener('click', async () => {
    if (running) return;
    const name = $('make-name').value.trim();
    const o = {
      target: $('make-target').value, packing: $('make-type').value,
      width: $('make-type').value === '8' ? Number($('make-width').value) : 0,
      greedy: $('make-greedy').checked, shortNames: $('make-short-names').checked,
      date: $('make-date').value.trim(), name,
    };
    // Stored, the program file is as large as it can get.
    const most = chosen.reduce((n, f) => n + HEADER + f.file.size, IMAGE_MAX);
    let handle = null;
    const limit = memoryLimit();
    if (most > limit && chosen.length && typeof window.showSaveFilePicker === 'function') {
      try {
        handle = await window.showSaveFilePicker({ suggestedName: name });
      } catch (e) {
        if (e.name === 'AbortError') {
          show([line(name + ' was not made: no file was chosen to write it to.')]);
          return;
        }
      }
    }
    if (!worker) worker = startWorker();
    running = { id: Date.now(), name };
    go.disabled = true;
    stop.hidden = false;
    show([line('Packing ' + name + '…')]);
    worker.postMessage({ type: 'make', id: running.id, files: chosen, options: o, handle, limit });
  });
  stop.addEventListener('click', () => {
    if (running) worker.postMessage({ type: 'stop', id: running.id });
  });
})();
