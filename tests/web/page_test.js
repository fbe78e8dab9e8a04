// The page itself in headless Chromium, driven over the DevTools protocol
// (tests/web/browser.js): once it has loaded, its server stops, so that
// everything after that runs offline. For each file of a small table it
// chooses the file in the page's file input, reads the listing as the page
// shows it and holds it against `mksfx --list`, downloads every entry
// through the page's own controls and holds the bytes against
// `mksfx --extract` (or, for a name mksfx refuses, against the module
// under node, which tests/web/module_test.js holds against mksfx), and
// the zip of every entry against the same bytes. A damaged file must show
// as damaged, a file with no archive must say so. A table of names holds
// every entry's one name against its download, its zip member and its
// control; the page in one file (sfx.html) does the same from a file://
// address; at a phone's width every entry's name, verdict and control show
// without scrolling sideways, and names break only at their dots.
//
// Usage: node page_test.js BUILD_DIR (exit status 77: skipped).
'use strict';
const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const test = require('node:test');
const { chromiumOrSkip, launch, openTab, startSession } = require('./browser.js');
const { makeFixtures, run, NAMES } = require('./fixtures.js');

const build = path.resolve(process.argv[2] || 'build');
const web = path.join(build, 'web');
const chromium = chromiumOrSkip(web, 'sfx-module.wasm');
const mksfx = path.join(build, 'mksfx');
const SfxWeb = require(path.join(web, 'sfxweb.js'));
const modules = {
  list: () => require(path.join(web, 'sfx-module.js'))({ wasmBinary: fs.readFileSync(path.join(web, 'sfx-module.wasm')) }),
  save: () => require(path.join(web, 'sfx-save.js'))({ wasmBinary: fs.readFileSync(path.join(web, 'sfx-save.wasm')) }),
};

const fixtures = makeFixtures(build);
test.after(() => fs.rmSync(fixtures.dir, { recursive: true, force: true }));
const pick = (label) => fixtures.list.find((c) => c.label === label);
const cases = [
  { label: 'KELDORIN.EXE, the shipped DOS program file', file: path.join(build, 'KELDORIN.EXE'), kind: 'DOS program file' },
  pick('windows, packing type 9') || pick('linux, packing type 9'),
  pick('linux, the smallest packing per file'),
  pick('linux, stored entries of some MiB'),
  { ...pick('linux, stored entries of some MiB, the second damaged'), damaged: true },
  pick('a bare archive of hostile names and refused types'),
  pick('linux, an entry named like the program file'),
  { ...pick('a decoy block written over the image\'s data'), unknown: 'Not an extractor image' },
  pick('all, the hostile archive behind it'),
  pick('dos,windows, packing type 8'),
  { ...pick('all, a decoy block written into its Linux image'), unknown: 'Its Linux image is not an extractor image' },
  { ...pick('a flipped byte in an entry'), damaged: true },
  { ...pick('cut inside the data of an entry'), damaged: true },
  { ...pick('a text file'), plain: /^This file is neither a program file made by this tool nor an archive\.$/ },
  { ...pick('a block that puts the archive past where the image ends'), plain: /^This Linux program has an extractor that puts its archive elsewhere/ },
  { ...pick('a DOS program file cut inside its image'), plain: /^This DOS program is cut short inside its extractor/ },
  { ...pick('all, blocks that disagree'),
    plain: /^This program file for DOS, Windows and Linux has extractors that disagree on where its archive starts/ },
  { label: 'a Linux program not made by this tool', file: '/bin/ls', kind: null,
    plain: /^This Linux program is not a program file made by this tool: it carries no archive\.$/ },
].filter((c) => c && c.file && fs.existsSync(c.file));

// The closing line of `mksfx --test` in the page's words.
function summaryOf(tested) {
  let m;
  if ((m = /^all (\d+) entries whole$/.exec(tested))) return 'All ' + Number(m[1]).toLocaleString('en') + ' entries are whole.';
  if (tested === 'the one entry is whole') return 'The one entry is whole.';
  if (tested === 'no entries') return 'The archive holds no entries.';
  if (tested === '0 of 0 entries damaged, archive damaged') return 'No entry can be read: the archive is damaged at its start.';
  m = /^(\d+) of (\d+) entr(y|ies) damaged(, archive damaged)?$/.exec(tested);
  assert.ok(m, tested);
  return m[1] + ' of ' + m[2] + ' ' + (m[3] === 'y' ? 'entry' : 'entries') + (m[1] === '1' ? ' is' : ' are') + ' damaged.' +
    (m[4] ? ' The archive is damaged after ' + (m[2] === '1' ? 'it.' : 'them.') : '');
}

// The module's bytes of every entry, for the names mksfx does not write.
async function moduleEntries(file) {
  const mod = SfxWeb.wrap(await modules.list());
  const save = SfxWeb.wrap(await modules.save());
  const bytes = fs.readFileSync(file);
  const read = (at, n) => bytes.subarray(at, at + n);
  mod.open(read, bytes.length, path.basename(file));
  const list = [];
  for (let e; (e = mod.next());) {
    mod.test(e);
    list.push(e);
  }
  save.open(read, bytes.length, path.basename(file));
  for (const e of list) {
    if (!SfxWeb.extractable(e.verdict)) continue;
    const chunks = [];
    await save.extract(e, (b) => { chunks.push(Buffer.from(b)); });
    e.bytes = Buffer.concat(chunks);
  }
  return list;
}

// The rows of `mksfx --list`: name, type, packed, unpacked, date, time, CRC.
function listed(file) {
  const rows = [];
  for (const line of run(mksfx, ['--list', file]).out.split('\n')) {
    const m = /^ *(\d+) +(\d+) +\d+% +(\d+)  (\S+)  (\S+)  ([0-9A-F]{4})  (.*?)(  \(data cut short\))?$/.exec(line);
    if (m) rows.push([m[7], m[3], m[2], m[1], m[4], m[5], m[6]]);
  }
  return rows;
}

// The rows shown: the name (its text, without the note under it), the note,
// the other cells, and the name the control says it saves under.
const rowsScript = `[...document.querySelectorAll('#entries tbody tr')].map((r) => ({
  name: [...r.cells[0].childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join(''),
  note: (r.cells[0].querySelector('.note') || {}).textContent || '',
  cells: [...r.cells].slice(1).map((c) => c.textContent),
  button: !!r.querySelector('button'),
  saveAs: r.querySelector('button') ? r.querySelector('button').getAttribute('aria-label').replace(/^Download /, '') : null,
}))`;

// The browser, its tab on the page once loaded (the server stopped then),
// and `download`, which clicks the control an expression finds and gives
// the download's name and bytes.
async function startPage(t, url) {
  const { server, browser, tab, downloads, names } = await startSession(t, chromium, web, url);
  // Offline from here on: every request the page made was for its own files
  // (its service worker's among them, once that is running).
  await server.close();
  const own = new Set(fs.readdirSync(web).map((f) => '/' + f));
  for (const r of server.requests) assert.ok(r === '/' || own.has(r), 'requested ' + r);

  // The browser drops a download that follows ten others within a second
  // (as a guard against pages that start a burst of them): clicks that
  // come faster than a person clicks wait.
  const clicks = [];
  async function download(expression) {
    if (clicks.length >= 9) await new Promise((r) => setTimeout(r, Math.max(0, clicks[clicks.length - 9] + 1100 - Date.now())));
    clicks.push(Date.now());
    const done = browser.until((m) => m.method === 'Browser.downloadProgress' && m.params.state !== 'inProgress',
      20000, 'a download');
    await tab.evaluate(expression + '.click()');
    const m = await done;
    assert.strictEqual(m.params.state, 'completed');
    const file = path.join(downloads, m.params.guid);
    return { file, name: names.get(m.params.guid), bytes: fs.readFileSync(file) };
  }
  return { tab, download, browser };
}

// Chooses the file; what the page then says of it.
async function choose(tab, file) {
  await tab.evaluate(`document.getElementById('status').textContent = ''`);
  await tab.chooseFile('#file', file);
  await tab.waitFor(`/^(Tested|Stopped|Not a program)/.test(document.getElementById('status').textContent)`);
  return tab.evaluate(`({ kind: document.getElementById('kind').textContent,
    summary: document.getElementById('summary').textContent,
    message: document.getElementById('message').hidden ? '' : document.getElementById('message').textContent,
    all: !document.getElementById('all-line').hidden })`);
}

// Every row against `mksfx --list` and the module, every entry downloaded
// and held against the file `mksfx --extract` wrote of it; the downloads.
async function eachEntry(page, c) {
  const rows = await page.tab.evaluate(rowsScript);
  const expected = listed(c.file);
  const entries = await moduleEntries(c.file);
  assert.strictEqual(rows.length, expected.length);
  const out = path.join(fixtures.dir, 'page-' + path.basename(c.file));
  run(mksfx, ['--extract', c.file, '-d', out]);
  const saved = [];
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i], want = expected[i], e = entries[i];
    assert.strictEqual(r.name, e.name);
    assert.strictEqual(SfxWeb.nameText(e.raw).replace(/[^\x20-\x7e]/g, '?'), want[0].trimEnd());
    assert.strictEqual(r.cells[0].split(' ')[0], want[1]);
    assert.deepStrictEqual(r.cells.slice(1, 6).map((s) => s.replace(/,/g, '')), want.slice(2, 7));
    assert.strictEqual(r.cells[6].startsWith('whole'), e.verdict === SfxWeb.codes.WHOLE, r.cells[6]);
    if (!e.nameSafe) assert.match(r.note, /^saved as .* \(not a name the extractor writes\)$/);
    assert.strictEqual(r.button, SfxWeb.extractable(e.verdict));
    if (!r.button) continue;
    assert.strictEqual(r.note !== '', r.saveAs !== e.name, r.note);
    if (SfxWeb.verdictKind(e.verdict) === 'damaged') assert.match(r.saveAs, /\((damaged|cut short)\)/);
    const got = await page.download(`document.querySelectorAll('#entries tbody tr')[${i}].querySelector('button')`);
    assert.strictEqual(got.name, r.saveAs);
    assert.ok(got.bytes.equals(e.bytes), e.name);
    // mksfx writes the first of a name only, and none the extractor refuses.
    const written = Buffer.concat([Buffer.from(out + path.sep), Buffer.from(e.raw)]);
    if (e.nameSafe && e.verdict !== SfxWeb.codes.REFUSED_NAME && !saved.some((z) => z.name === e.name))
      assert.ok(got.bytes.equals(fs.readFileSync(written)), e.name);
    saved.push({ name: r.saveAs, bytes: got.bytes });
  }
  return saved;
}

// Reads a zip's members with Python's zipfile, which checks their CRCs.
function zipMembers(file) {
  return JSON.parse(execFileSync('python3', ['-c', `import sys, zipfile, json, base64
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps([[i.filename, base64.b64encode(z.read(i)).decode()] for i in z.infolist()]))`, file],
    { encoding: 'utf8', maxBuffer: 1 << 28 }));
}

// The zip of every entry: its members are the entries downloaded one by
// one.
async function zipOfAll(page, c, saved) {
  const zip = await page.download(`document.getElementById('all')`);
  assert.strictEqual(zip.name, path.basename(c.file).replace(/\.[^.]*$/, '') + '.zip');
  const members = zipMembers(zip.file);
  assert.strictEqual(members.length, saved.length);
  members.forEach(([name, data], i) => {
    assert.strictEqual(name, saved[i].name);
    assert.ok(Buffer.from(data, 'base64').equals(saved[i].bytes), name);
  });
}

test('the page in headless Chromium', async (t) => {
  const page = await startPage(t);
  const zipReady = fs.existsSync(path.join(web, 'client-zip.js'));
  for (const c of cases) {
    await t.test(c.label, async () => {
      const state = await choose(page.tab, c.file);
      if (c.kind === null) {
        assert.strictEqual(run(mksfx, ['--list', c.file]).status, 2);
        assert.match(state.kind, c.plain);
        assert.strictEqual(state.message, 'Nothing in it is tested or saved.');
        assert.strictEqual((await page.tab.evaluate(rowsScript)).length, 0);
        return;
      }
      assert.ok(state.kind.startsWith('A ' + (c.kind === 'archive' ? 'bare archive' : c.kind)), state.kind);
      const tested = run(mksfx, ['--test', c.file]).out.trim().split('\n').pop();
      assert.strictEqual(state.summary, summaryOf(tested));
      // An image the page does not know is said to be so (in a file for
      // several systems, naming it).
      assert.strictEqual(/(^|\.)(Not an|Its \w+ image is not an) extractor image this page knows: what it does may differ from this listing\./.test(state.message), !!c.unknown, state.message);
      if (c.unknown) assert.ok(state.message.includes(c.unknown + ' this page knows'), state.message);
      assert.strictEqual(/damaged/.test(state.message), !!c.damaged || /damaged/.test(tested), state.message);
      const saved = await eachEntry(page, c);
      assert.strictEqual(state.all, zipReady && saved.length > 0);
      if (state.all) await zipOfAll(page, c, saved);
    });
  }
});

test('one name per entry: shown, downloaded, in the zip and on its control', async (t) => {
  const page = await startPage(t);
  await choose(page.tab, pick('a bare archive of names that collide').file);
  const rows = await page.tab.evaluate(rowsScript);
  assert.deepStrictEqual(rows.map((r) => [r.name, r.saveAs]), NAMES);
  // Markup in a name is text.
  assert.strictEqual(await page.tab.evaluate(`document.querySelectorAll('#entries tbody b').length`), 0);
  const names = [];
  for (let i = 0; i < rows.length; i++) {
    const got = await page.download(`document.querySelectorAll('#entries tbody tr')[${i}].querySelector('button')`);
    assert.strictEqual(got.name, rows[i].saveAs);
    names.push(got.name);
  }
  const keys = new Set(names.map((n) => n.toUpperCase()));
  assert.strictEqual(keys.size, names.length);
  rows.forEach((r) => {
    if (r.saveAs !== r.name) assert.ok(!rows.some((o) => o.name.toUpperCase() === r.saveAs.toUpperCase()), r.saveAs);
  });
  const zip = await page.download(`document.getElementById('all')`);
  assert.deepStrictEqual(zipMembers(zip.file).map(([name]) => name), names);
});

// Whether every entry's name, verdict and control lie within the width, and
// every part of a name between its dots on one line.
const layoutScript = (width) => `(() => {
  const inside = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.left >= 0 && r.right <= ${width}; };
  const rows = [...document.querySelectorAll('#entries tbody tr')];
  return {
    scroll: document.documentElement.scrollWidth,
    rows: rows.length,
    bad: rows.filter((r) => !inside(r.cells[0]) || !inside(r.querySelector('.verdict')) ||
      !inside(r.querySelector('.act button, .act'))).length,
    broken: rows.filter((r) => [...r.cells[0].childNodes].some((n) => {
      if (n.nodeType !== 3) return false;
      const range = document.createRange();
      range.selectNodeContents(n);
      return new Set([...range.getClientRects()].map((c) => Math.round(c.top))).size > 1;
    })).length,
  };
})()`;

test('at a phone\'s width and a desktop\'s', async (t) => {
  const page = await startPage(t);
  for (const width of [360, 1000]) {
    await page.tab.send('Emulation.setDeviceMetricsOverride', { width, height: 800, deviceScaleFactor: 1, mobile: width < 500 });
    for (const label of ['a bare archive of hostile names and refused types', 'linux, packing type 10']) {
      await choose(page.tab, pick(label).file);
      const l = await page.tab.evaluate(layoutScript(width));
      assert.ok(l.rows > 0);
      assert.ok(l.scroll <= width, width + ': the page is ' + l.scroll + ' wide');
      assert.strictEqual(l.bad, 0, width + ': rows out of view');
      assert.strictEqual(l.broken, 0, width + ': names broken inside a part');
    }
  }
});

test('the page from disk', async (t) => {
  // index.html says what to open instead.
  const plain = await launch(chromium);
  t.after(() => plain.close());
  const tab = await openTab(plain, 'file://' + path.join(web, 'index.html'));
  await tab.waitFor(`/sfx\.html/.test(document.getElementById('status').textContent)`);
  // Its link goes there.
  await tab.evaluate(`document.querySelector('#status a').click()`);
  // Asked while the new page is still being parsed, #status may not be there yet.
  await tab.waitFor(`location.pathname.endsWith('/sfx.html') && document.getElementById('status')?.textContent.startsWith('Ready')`);
  // sfx.html, the page in one file, works as the served one.
  const page = await startPage(t, 'file://' + path.join(web, 'sfx.html'));
  const c = pick('a bare archive of hostile names and refused types');
  const state = await choose(page.tab, c.file);
  assert.match(state.summary, /damaged/);
  const saved = await eachEntry(page, c);
  await zipOfAll(page, c, saved);
});

test('files and a folder dropped on the page', async (t) => {
  const page = await startPage(t);
  const dropped = async (files) => {
    await page.tab.evaluate(`document.getElementById('status').textContent = ''`);
    const data = { items: [], files, dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) await page.tab.send('Input.dispatchDragEvent', { type, x: 100, y: 100, data });
    await page.tab.waitFor(`/^(Tested|.* is a folder)/.test(document.getElementById('status').textContent)`);
    return page.tab.evaluate(`({ status: document.getElementById('status').textContent,
      message: document.getElementById('message').textContent, chosen: document.getElementById('file').files[0].name })`);
  };
  const first = pick('linux, packing type 10').file, second = pick('a text file').file;
  assert.deepStrictEqual(await dropped([first, second]), { status: 'Tested: all 4 entries are whole.',
    message: '2 files were dropped; the page opens one at a time, the first: ' + path.basename(first) + '.',
    chosen: path.basename(first) });
  const folder = (await dropped([fixtures.dir])).status;
  assert.strictEqual(folder, path.basename(fixtures.dir) + ' is a folder: drop one file, a program file or an archive.');
});
