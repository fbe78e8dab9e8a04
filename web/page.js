// The page's script (index.html): hands the chosen or dropped file to the
// worker, builds the listing from what the worker reports, and saves the
// bytes the worker hands back as downloads of the browser's own.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const input = $('file'), drop = $('drop'), status = $('status');
  const tbody = document.querySelector('#entries tbody');
  const TYPES = { 1: 'stored', 2: 'stored', 8: 'LZW', 9: 'LZW', 10: 'LZW, code reuse' };
  const worker = new Worker('worker.js');
  let gen = 0, fileName = '', zipReady = false, entries = [];

  function text(el, s) { el.textContent = s; }
  function cell(row, s, cls) {
    const td = row.insertCell();
    if (cls) td.className = cls;
    td.textContent = s;
    return td;
  }
  // A message about the file; several follow each other.
  function fail(s) {
    const m = $('message');
    text(m, m.hidden ? s : m.textContent + ' ' + s);
    m.hidden = false;
  }
  function baseName(name) {
    const dot = name.lastIndexOf('.');
    return (dot > 0 ? name.slice(0, dot) : name) || 'entries';
  }
  // Saves bytes under a name, as a download of the browser's own.
  function save(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function start(f) {
    if (!f) return;
    gen++;
    fileName = f.name;
    entries = [];
    tbody.replaceChildren();
    $('result').hidden = false;
    $('message').hidden = true;
    $('all-line').hidden = true;
    $('table-box').hidden = true;
    text($('title'), f.name);
    text($('kind'), '');
    text($('summary'), '');
    text(status, 'Reading ' + f.name + '…');
    worker.postMessage({ type: 'open', file: f });
  }

  function addEntries(list) {
    const rows = document.createDocumentFragment();
    for (const e of list) {
      entries[e.index] = e;
      const row = document.createElement('tr');
      const name = cell(row, '', 'name');
      name.append(e.name);
      if (!e.nameSafe) {
        const note = document.createElement('span');
        note.className = 'note';
        note.textContent = 'not a name the extractor writes: downloaded as ' + e.saveAs;
        name.append(note);
      }
      cell(row, e.type + (TYPES[e.type] ? ' (' + TYPES[e.type] + ')' : ''));
      cell(row, e.packed.toLocaleString('en'), 'n');
      cell(row, e.unpacked.toLocaleString('en'), 'n');
      cell(row, SfxWeb.dateText(e.date), 'when');
      cell(row, SfxWeb.timeText(e.time), 'when');
      cell(row, SfxWeb.crcText(e.crc));
      cell(row, e.verdict === SfxWeb.WHOLE ? 'whole' : 'damaged: ' + e.verdictText.replace(/, damaged$/, ''),
           e.verdict === SfxWeb.WHOLE ? 'whole' : 'damaged');
      const act = row.insertCell();
      if (SfxWeb.extractable(e)) {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = 'Download';
        b.setAttribute('aria-label', 'Download ' + e.saveAs + (e.verdict === SfxWeb.WHOLE ? '' : ', damaged'));
        b.dataset.index = e.index;
        act.append(b);
      } else {
        act.textContent = 'nothing to download';
      }
      rows.append(row);
    }
    tbody.append(rows);
    $('table-box').hidden = entries.length === 0;
  }

  worker.onmessage = (event) => {
    const m = event.data;
    if (m.gen !== undefined && m.gen !== gen) return;
    switch (m.type) {
      case 'ready':
        zipReady = m.zip;
        input.disabled = false;
        text(status, 'Ready: choose a file, or drop one on the page.');
        break;
      case 'opened':
        if (!m.found) {
          text($('kind'), fileName + ': ' + m.why + '.');
          fail(m.kind === 'file'
            ? 'This is neither a program file nor an archive: there is nothing in it to test or save.'
            : 'No archive can be read in this ' + m.kind + ', so nothing in it is tested or saved.');
          text(status, fileName + ': not a program file or archive that can be read.');
          break;
        }
        text($('kind'), m.kind === 'archive' ? 'A bare archive (' + m.size.toLocaleString('en') + ' bytes).'
          : 'A ' + m.kind + ' (' + m.size.toLocaleString('en') + ' bytes), its archive from offset ' +
            m.offset.toLocaleString('en') + '.');
        text(status, 'Testing the entries of ' + fileName + '…');
        break;
      case 'entries':
        addEntries(m.entries);
        text(status, 'Testing the entries of ' + fileName + '… ' + entries.length + ' so far.');
        break;
      case 'progress':
        text(status, 'Testing the entries of ' + fileName + '… ' + Math.floor(100 * m.at / m.size) + ' %');
        break;
      case 'done':
        text($('summary'), m.summary[0].toUpperCase() + m.summary.slice(1) + (m.problem ? ' (' + m.problem + ')' : '') + '.');
        if (m.damaged) fail(m.damaged + (m.damaged === 1 ? ' entry is' : ' entries are') + ' damaged: a download ' +
          'of one holds its bytes as decoded, which differ from what was packed.');
        if (m.problem) fail('The archive is damaged (' + m.problem + '); the entries in front of the damage are listed.');
        if (m.listed < m.count) fail('Only the first ' + m.listed + ' of ' + m.count + ' entries are listed.');
        $('all-line').hidden = !zipReady || !entries.some(SfxWeb.extractable);
        text(status, 'Tested ' + fileName + '.');
        break;
      case 'extracted':
        save(m.bytes, m.name, 'application/octet-stream');
        text(status, 'Saved ' + m.name + (m.verdict === SfxWeb.WHOLE ? '.' : ' (' + m.verdictText + ', as decoded).'));
        break;
      case 'zipped':
        save(m.bytes, baseName(fileName) + '.zip', 'application/zip');
        text(status, 'Saved ' + m.count + (m.count === 1 ? ' entry' : ' entries') + ' as ' + baseName(fileName) + '.zip.');
        break;
      case 'failed':
        fail('Something went wrong: ' + m.message);
        text(status, 'Stopped: ' + m.message);
        break;
    }
  };

  tbody.addEventListener('click', (event) => {
    const b = event.target.closest('button[data-index]');
    if (!b) return;
    text(status, 'Decoding ' + entries[b.dataset.index].saveAs + '…');
    worker.postMessage({ type: 'extract', gen, index: Number(b.dataset.index) });
  });
  $('all').addEventListener('click', () => {
    text(status, 'Decoding every entry into ' + baseName(fileName) + '.zip…');
    worker.postMessage({ type: 'zip', gen });
  });
  input.addEventListener('change', () => start(input.files[0]));

  // A file dropped anywhere on the page is opened; the drop area shows it.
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
    if (!input.disabled && event.dataTransfer.files.length) start(event.dataTransfer.files[0]);
  });
})();
