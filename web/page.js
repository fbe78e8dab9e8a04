// The page's script (index.html): hands the chosen or dropped file to the
// worker, keeps what the worker reports of the entries (in columns, a
// hundred bytes or so an entry) and shows them a page of rows at a time, so
// that a file of a hundred thousand entries is as quick to show as one of
// ten; and it saves what the person asks for. An entry or zip that fits in
// memory is saved as a download of the browser's own; a larger one is
// written as it decodes, to a file the person chooses where the browser
// can (the File System Access API), else as a download the service worker
// streams (sw.js), else it is refused, saying how large it is.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const input = $('file'), drop = $('drop'), status = $('status'), bar = $('progress');
  const tbody = document.querySelector('#entries tbody');
  const TYPES = { 1: 'stored', 2: 'stored', 8: 'LZW', 9: 'LZW', 10: 'LZW, code reuse' };
  // Rows shown at a time.
  const PAGE = 200;
  // The most a saving may hold in memory; more is streamed.
  const MEMORY_LIMIT = 128 << 20;
  const fmt = (n) => n.toLocaleString('en');
  const plural = (n, one, many) => fmt(n) + ' ' + (n === 1 ? one : many);

  let gen = 0, fileName = '', zipReady = false, first = 0, saving = null, saveCount = 0;
  let t = null;  // what the worker reported of the file open

  // The status line, which assistive technology reads out: a change waits
  // until a second has passed since the last one, unless it closes a step.
  let said = 0, sayTimer = null, nextText = null;
  function say(s, now = true) {
    nextText = s;
    clearTimeout(sayTimer);
    const wait = now ? 0 : said + 1000 - performance.now();
    if (wait <= 0) {
      status.textContent = s;
      said = performance.now();
      nextText = null;
    } else {
      sayTimer = setTimeout(() => say(nextText), wait);
    }
  }
  function progress(at, size) {
    bar.hidden = !(size > 0);
    bar.value = size > 0 ? at / size : 0;
  }

  // The worker, from its file beside the page; in the page made to be
  // opened from disk, from its source inlined in the page.
  function startWorker() {
    const inline = $('sfx-worker');
    if (inline) return new Worker(URL.createObjectURL(new Blob([inline.textContent], { type: 'text/javascript' })));
    return new Worker('worker.js');
  }
  let worker;
  try {
    worker = startWorker();
  } catch (e) {
    if (location.protocol !== 'file:') {
      say('The decoder could not be started: ' + e.message);
      return;
    }
    const link = Object.assign(document.createElement('a'), { href: 'sfx.html', textContent: 'sfx.html' });
    status.replaceChildren('This browser does not let this page start its decoder when it is opened from disk. Open ',
      link, ' (the same page in one file, beside this one) instead, or serve this folder, for example with ' +
      '"python3 -m http.server --bind 127.0.0.1" in it, and open http://127.0.0.1:8000/.');
    return;
  }

  // A streamed download needs the service worker, which a page served over
  // https (or from this computer's own address) can have.
  let serviceWorker = null;
  if (navigator.serviceWorker && window.isSecureContext && !$('sfx-worker')) {
    navigator.serviceWorker.register('sw.js').then(() => navigator.serviceWorker.ready)
      .then((r) => { serviceWorker = r; }, () => { serviceWorker = null; });
  }

  function text(el, s) { el.textContent = s; }
  const capital = (s) => s.charAt(0).toUpperCase() + s.slice(1);

  function note(s) {
    const m = $('message');
    const p = document.createElement('p');
    p.textContent = s;
    m.append(p);
    m.hidden = false;
  }
  function baseName(name) {
    const dot = name.lastIndexOf('.');
    return (dot > 0 ? name.slice(0, dot) : name) || 'entries';
  }
  // Bytes as a person reads them: "3,000,000,000 bytes (2.8 GiB)".
  function bytesText(n) {
    const units = ['KiB', 'MiB', 'GiB'];
    let u = -1, v = n;
    while (v >= 1024 && u < 2) { v /= 1024; u++; }
    return plural(n, 'byte', 'bytes') + (u >= 0 ? ' (' + v.toFixed(1) + '\u00a0' + units[u] + ')' : '');
  }
  function shortBytes(n) {
    return n >= 1e9 ? (n / 1e9).toFixed(2) + ' GB' : n >= 1e6 ? (n / 1e6).toFixed(1) + ' MB' : fmt(n) + ' bytes';
  }

  // A download of the browser's own, of bytes held in memory.
  function download(blob, name) {
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function start(f, remark) {
    if (!f) return;
    gen++;
    fileName = f.name;
    first = 0;
    t = { name: [], saveAs: [], reason: [], type: [], packed: [], unpacked: [], date: [], time: [], crc: [],
      verdict: [], text: [] };
    tbody.replaceChildren();
    $('result').hidden = false;
    $('message').replaceChildren();
    $('message').hidden = true;
    $('all-line').hidden = true;
    $('table-box').hidden = true;
    text($('title'), f.name);
    text($('kind'), '');
    text($('summary'), '');
    if (remark) note(remark);
    say('Reading the file…');
    worker.postMessage({ type: 'open', file: f });
  }

  // Why an entry is saved under another name (worker.js, RENAMED).
  const REASONS = ['', 'not a name the extractor writes', 'a name browsers change', 'another entry has this name'];
  // What the worker's verdict of an entry is to the page (sfxweb.js).
  const kindOf = (i) => SfxWeb.verdictKind(t.verdict[i]);

  // A name, with a chance to break after each dot.
  function nameNodes(td, s) {
    const parts = s.split('.');
    parts.forEach((p, k) => {
      td.append(p + (k < parts.length - 1 ? '.' : ''));
      if (k < parts.length - 1) td.append(document.createElement('wbr'));
    });
  }

  function cell(row, s, cls, label) {
    const td = row.insertCell();
    td.setAttribute('role', 'cell');
    if (cls) td.className = cls;
    if (label) td.dataset.label = label;
    td.textContent = s;
    return td;
  }

  function row(i) {
    const r = document.createElement('tr');
    r.setAttribute('role', 'row');
    const name = cell(r, '', 'name');
    if (t.name[i]) nameNodes(name, t.name[i]);
    else name.append(Object.assign(document.createElement('span'), { className: 'unnamed', textContent: '(no name)' }));
    const tested = t.verdict[i] !== undefined;
    const kind = tested ? kindOf(i) : '';
    // A damaged entry's name says so, and needs no reason beside.
    if (t.saveAs[i] !== undefined && t.saveAs[i] !== t.name[i]) {
      const n = document.createElement('span');
      n.className = 'note';
      const why = REASONS[t.reason[i] || 0];
      n.textContent = 'saved as ' + t.saveAs[i] + (why ? ' (' + why + ')' : '');
      name.append(n);
    }
    cell(r, t.type[i] + (TYPES[t.type[i]] ? ' (' + TYPES[t.type[i]] + ')' : ''), '', 'Packing type');
    cell(r, fmt(t.packed[i]), 'n', 'Packed');
    cell(r, fmt(t.unpacked[i]), 'n', 'Unpacked');
    cell(r, SfxWeb.dateText(t.date[i]), 'when', 'Date');
    cell(r, SfxWeb.timeText(t.time[i]), 'when', 'Time');
    cell(r, SfxWeb.crcText(t.crc[i]), '', 'CRC');
    if (!tested) cell(r, 'testing…', 'verdict');
    else if (kind === 'whole') cell(r, 'whole', 'verdict whole');
    else if (kind === 'refused') cell(r, t.text[i].replace(/^[^:]*: it /, 'not extracted: '), 'verdict damaged');
    else cell(r, 'damaged: ' + t.text[i].replace(/, damaged$/, ''), 'verdict damaged');
    const act = cell(r, '', 'act');
    if (!tested || t.saveAs[i] === undefined) {
      act.textContent = '';
    } else if (kind !== 'nothing') {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = 'Download';
      b.setAttribute('aria-label', 'Download ' + t.saveAs[i]);
      b.dataset.index = i;
      act.append(b);
    } else {
      act.textContent = 'nothing to download';
    }
    return r;
  }

  // The rows of the page shown, drawn again at most every 250 ms while the
  // worker reports; a page is a few hundred rows whatever the file.
  let drawTimer = null;
  function draw(now) {
    if (drawTimer && !now) return;
    clearTimeout(drawTimer);
    drawTimer = null;
    if (!now) {
      drawTimer = setTimeout(() => draw(true), 250);
      return;
    }
    const n = t.name.length;
    if (first >= n && n > 0) first = Math.floor((n - 1) / PAGE) * PAGE;
    const end = Math.min(first + PAGE, n);
    const focused = document.activeElement && document.activeElement.dataset.index;
    const rows = document.createDocumentFragment();
    for (let i = first; i < end; i++) rows.append(row(i));
    tbody.replaceChildren(rows);
    if (focused !== undefined) {
      const b = tbody.querySelector('button[data-index="' + focused + '"]');
      if (b) b.focus();
    }
    $('table-box').hidden = n === 0;
    for (const nav of document.querySelectorAll('.pages')) {
      nav.hidden = n <= PAGE;
      text(nav.querySelector('.range'), 'Entries ' + fmt(first + 1) + '–' + fmt(end) + ' of ' + fmt(n));
      nav.querySelector('[data-step="-1"]').disabled = first === 0;
      nav.querySelector('[data-step="1"]').disabled = end >= n;
    }
  }
  const onPage = (start, n) => start < first + PAGE && start + n > first;

  function opened(m) {
    const subject = m.kind === 'file' ? 'This file' : 'This ' + m.kind.replace(/ file$/, '');
    if (!m.found) {
      text($('kind'), subject + ' ' + m.plain + '.');
      note('Nothing in it is tested or saved.');
      say('Not a program file or archive that this page can read.');
      return;
    }
    // "A program file for DOS and Windows, of ...", which names its systems.
    const of = /file$/.test(m.kind) ? ' of ' : ', of ';
    text($('kind'), m.kind === 'archive' ? 'A bare archive of ' + bytesText(m.size) + '.'
      : 'A ' + m.kind + of + bytesText(m.size) + '; its archive starts at byte ' + fmt(m.offset) + '.');
    // An image none of the page knows: what runs may do otherwise. A file
    // of several images has a line for each.
    if (m.note) for (const line of m.note.split('\n')) note(capital(line) + '.');
    say('Listing the entries…', false);
  }

  function listed(m) {
    for (const [k, col] of [['name', 'name'], ['type', 'packing'], ['packed', 'packed'], ['unpacked', 'unpacked'],
      ['date', 'date'], ['time', 'time'], ['crc', 'crc']]) {
      const to = t[k], from = m[col];
      for (let j = 0; j < from.length; j++) to[m.start + j] = from[j];
    }
    draw();
  }

  function named(m) {
    for (let i = 0; i < t.name.length; i++) t.saveAs[i] = t.name[i];
    m.index.forEach((i, k) => {
      t.saveAs[i] = m.saveAs[k];
      t.reason[i] = m.reason[k];
    });
    draw();
    say('Testing the entries…', false);
  }

  function tested(m) {
    for (let j = 0; j < m.verdict.length; j++) {
      t.verdict[m.start + j] = m.verdict[j];
      t.text[m.start + j] = m.text[j];
    }
    m.renamed.index.forEach((i, k) => { t.saveAs[i] = m.renamed.saveAs[k]; });
    if (onPage(m.start, m.verdict.length)) draw();
  }

  // What the walk found, in the page's words.
  function done(m) {
    let damaged = 0, unreadable = 0, refused = 0;
    for (let i = 0; i < t.verdict.length; i++) {
      const kind = kindOf(i);
      if (kind === 'damaged') damaged++;
      else if (kind === 'refused') refused++;
      else if (kind === 'nothing') unreadable++;
    }
    const hidden = m.damaged - damaged - unreadable - refused;
    let summary;
    if (m.problem.early && m.count === 0) summary = 'No entry can be read: the archive is damaged at its start.';
    else if (m.count === 0) summary = 'The archive holds no entries.';
    else if (m.damaged === 0) summary = m.count === 1 ? 'The one entry is whole.' : 'All ' + fmt(m.count) + ' entries are whole.';
    else summary = fmt(m.damaged) + ' of ' + fmt(m.count) + (m.count === 1 ? ' entry' : ' entries') +
      (m.damaged === 1 ? ' is' : ' are') + ' damaged.';
    if (m.problem.early && m.count > 0) summary += ' The archive is damaged after ' + (m.count === 1 ? 'it.' : 'them.');
    text($('summary'), summary);
    if (m.problem.early) {
      const detail = m.problem.text.replace(/^[^:]*: /, '');
      note('The archive cannot be read to its end: ' + detail + '.' +
        (m.count ? ' The ' + plural(m.count, 'entry', 'entries') + ' in front of that point ' +
          (m.count === 1 ? 'is' : 'are') + ' listed.' : ''));
    }
    if (damaged) {
      note(plural(damaged, 'entry is', 'entries are') + ' damaged: ' + (damaged === 1 ? 'its bytes are' : 'their bytes are') +
        ' saved as decoded, under a name that says so, and differ from what was packed.');
    }
    if (refused) {
      note(plural(refused, 'entry has', 'entries have') + ' a name that the program does not write: ' +
        (refused === 1 ? 'its bytes are' : 'their bytes are') + ' saved under a name that can be.');
    }
    if (unreadable) {
      note(plural(unreadable, 'entry is', 'entries are') + ' packed in a way this tool does not decode: ' +
        'there is nothing of ' + (unreadable === 1 ? 'it' : 'them') + ' to save.');
    }
    // An archive that ends with the file, without its end marker.
    if (!m.problem.early && m.problem.text) note(capital(m.problem.text) + '.');
    if (m.listed < m.count) {
      note('Only the first ' + fmt(m.listed) + ' of ' + fmt(m.count) + ' entries are listed and can be saved' +
        (hidden > 0 ? '; ' + plural(hidden, 'entry', 'entries') + ' after them are damaged.' : '.'));
    }
    $('all-line').hidden = !zipReady || !t.verdict.some((v) => SfxWeb.extractable(v));
    progress(0, 0);
    draw(true);
    say('Tested: ' + summary.charAt(0).toLowerCase() + summary.slice(1));
  }

  // Where a saving of `size` bytes goes; null when this browser cannot take
  // it, and the saving is refused.
  async function destination(name, size, exact) {
    // What a zip adds to its members' bytes is small, but not nothing.
    if (size <= MEMORY_LIMIT) return { to: 'memory', limit: 2 * MEMORY_LIMIT };
    if (typeof window.showSaveFilePicker === 'function') {
      try {
        return { to: 'handle', handle: await window.showSaveFilePicker({ suggestedName: name }) };
      } catch (e) {
        if (e.name === 'AbortError') return { cancelled: true };
      }
    }
    if (serviceWorker && serviceWorker.active) {
      const id = String(++saveCount) + Date.now().toString(16);
      const data = new MessageChannel(), ack = new MessageChannel();
      const ready = new Promise((resolve, reject) => {
        ack.port1.onmessage = resolve;
        setTimeout(reject, 5000);
      });
      serviceWorker.active.postMessage({ type: 'save', id, name, size: exact ? size : -1 }, [data.port1, ack.port2]);
      try {
        await ready;
      } catch (e) {
        return null;
      }
      const frame = document.createElement('iframe');
      frame.hidden = true;
      frame.src = 'save/' + id + '/' + encodeURIComponent(name);
      document.body.append(frame);
      return { to: 'port', port: data.port2, frame, transfer: [data.port2] };
    }
    return null;
  }

  async function save(what, name, size, exact) {
    if (saving) {
      say('Wait until ' + saving.name + ' is saved, or stop that first.');
      return;
    }
    const id = ++saveCount;
    saving = { id, name, size, gen };
    const d = await destination(name, size, exact);
    if (!d || d.cancelled) {
      saving = null;
      say(d ? name + ' was not saved: no file was chosen.' : name + ' is ' + bytesText(size) + ', more than this ' +
        'browser can save from this page as it is opened: here the page holds a saving in memory, up to ' +
        bytesText(MEMORY_LIMIT) + '. Served over https or from this computer\'s own address ' +
        '(http://127.0.0.1/), the page streams a saving of any size; opened from disk, it does so in a browser ' +
        'that lets a page write a file as it is saved (such as Chrome or Edge).');
      return;
    }
    saving.frame = d.frame;
    // A service worker idle for long may be ended, its stream with it.
    if (d.to === 'port') saving.keep = setInterval(() => serviceWorker.active && serviceWorker.active.postMessage({ type: 'keep' }), 20000);
    $('stop-line').hidden = false;
    say('Saving ' + name + '…');
    const { transfer = [], frame, ...where } = d;
    worker.postMessage({ type: 'save', gen: saving.gen, id, what, ...where }, transfer);
  }

  function savedOrStopped(m) {
    if (!saving || m.id !== saving.id) return;
    const s = saving;
    saving = null;
    $('stop-line').hidden = true;
    progress(0, 0);
    clearInterval(s.keep);
    if (s.frame) setTimeout(() => s.frame.remove(), 60000);
    if (m.type === 'stopped') {
      say(s.name + ' was not saved: ' + m.why + '.');
      return;
    }
    let line = 'Saved ' + (m.name || s.name) + ': ' + bytesText(m.written) + '.';
    if (m.leftOut && m.leftOut.length) {
      line += ' Left out, with nothing to save: ' + m.leftOut.slice(0, 20).join(', ') +
        (m.leftOut.length > 20 ? ' and ' + fmt(m.leftOut.length - 20) + ' more' : '') + '.';
    }
    if (m.more > 0) line += ' Left out too: the ' + plural(m.more, 'entry', 'entries') + ' not listed.';
    say(line);
  }

  worker.onmessage = (event) => {
    const m = event.data;
    if (m.gen !== undefined && m.gen !== gen) return;
    switch (m.type) {
      case 'ready':
        zipReady = m.zip;
        SfxWeb.readCodes(Object.entries(m.codes).map(([k, v]) => k + ' ' + v).join('\n'));
        input.disabled = false;
        say('Ready: choose a file, or drop one on the page.');
        break;
      case 'opened': opened(m); break;
      case 'listed': listed(m); break;
      case 'named': named(m); break;
      case 'tested': tested(m); break;
      case 'progress':
        progress(m.at, m.size);
        say((m.phase === 'list' ? 'Listing' : 'Testing') + ' the entries… ' + Math.floor(100 * m.at / m.size) + ' %', false);
        break;
      case 'done': done(m); break;
      case 'saving':
        if (!saving || m.id !== saving.id) break;
        progress(m.written, m.total);
        say('Saving ' + saving.name + ': ' + shortBytes(m.written) + ' of ' + shortBytes(m.total) + ' written', false);
        break;
      case 'blob':
        if (saving && m.id === saving.id) download(m.blob, saving.name);
        break;
      case 'saved':
      case 'stopped':
        savedOrStopped(m);
        break;
      case 'failed':
        if (m.gen === undefined) {
          say('Stopped: ' + m.message + '.');
          break;
        }
        note(/readAsArrayBuffer|NotReadable|NotFound/.test(m.message)
          ? 'The file could not be read: it may have been changed, moved or deleted since it was chosen.'
          : 'Something went wrong: ' + m.message);
        progress(0, 0);
        say('Stopped: the file could not be read to its end.');
        break;
    }
  };

  tbody.addEventListener('click', (event) => {
    const b = event.target.closest('button[data-index]');
    if (!b) return;
    const i = Number(b.dataset.index);
    save(i, t.saveAs[i], t.unpacked[i], t.verdict[i] === SfxWeb.codes.WHOLE);
  });
  $('all').addEventListener('click', () => {
    let size = 0;
    for (let i = 0; i < t.verdict.length; i++) if (SfxWeb.extractable(t.verdict[i])) size += t.unpacked[i];
    save('all', baseName(fileName) + '.zip', size, false);
  });
  $('stop').addEventListener('click', () => {
    if (saving) worker.postMessage({ type: 'stop', id: saving.id });
  });
  // The controls of the pages, above the rows and below them.
  for (const nav of document.querySelectorAll('.pages')) {
    nav.addEventListener('click', (event) => {
      const b = event.target.closest('button[data-step]');
      if (!b) return;
      first = Math.max(0, first + Number(b.dataset.step) * PAGE);
      draw(true);
    });
  }
  input.addEventListener('change', () => start(input.files[0]));

  // A file dropped anywhere on the page is opened, and the file input
  // shows it; a folder is not a file.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) drop.classList.remove('over');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    const files = event.dataTransfer.files;
    if (input.disabled || !files.length) return;
    const item = [...event.dataTransfer.items].find((x) => x.kind === 'file');
    const entry = item && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
    if (entry && entry.isDirectory) {
      say(files[0].name + ' is a folder: drop one file, a program file or an archive.');
      return;
    }
    const chosen = new DataTransfer();
    chosen.items.add(files[0]);
    input.files = chosen.files;
    start(files[0], files.length > 1 ? plural(files.length, 'file was', 'files were') + ' dropped; the page opens one ' +
      'at a time, the first: ' + files[0].name + '.' : '');
  });
})();
