// The page's part that makes program files, in headless Chromium (driven as
// in page_test.js, tests/web/browser.js): for each case of a table, a tree
// of files is chosen in the page (as a folder, with its paths, or as files
// alone), the options set through the part's controls, and the program
// file the page downloads must be byte for byte the one `mksfx --target T`
// makes of the same tree, run from the tree's parent: every target, every
// packing type and the smallest of them (-B), strict and short names, a
// date given and the files' own, a folder dropped on the part, the page
// opened from disk. A Linux program file made in the page is
// run and must extract the files. Runs that mksfx refuses (a device's
// name, two files of one name, names that are no 8.3 names, a date it does
// not take) show mksfx's own lines in #make-status, and nothing arrives;
// nor does anything of a run that is stopped. A program file that could be
// larger than the page holds in memory is written to the file chosen.
//
// Usage: node make_test.js BUILD_DIR (exit status 77: skipped).
'use strict';
const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const { chromiumOrSkip, startSession } = require('./browser.js');
const { run, samples } = require('./fixtures.js');

const build = path.resolve(process.argv[2] || 'build');
const web = path.join(build, 'web');
const chromium = chromiumOrSkip(web, 'sfx-maker.wasm');
const mksfx = path.join(build, 'mksfx');

// The trees: `plain` of 8.3 names alone (a subdirectory among them),
// `long` with names that fit only as short names and two files of one
// name, `bad` of what strict names refuse.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sfx-make-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
function tree(name, files) {
  for (const [p, bytes] of Object.entries(files)) {
    const file = path.join(dir, name, p);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
  }
  return path.join(dir, name);
}
const s = samples();
const library = fs.readFileSync(process.execPath).subarray(0, 400000);
tree('plain', { 'TEXT.TXT': s['TEXT.TXT'], 'RUNS.BIN': s['RUNS.BIN'], 'NOISE.BIN': s['NOISE.BIN'],
  'EMPTY.DAT': s['EMPTY.DAT'], 'sub/CODE.BIN': library, 'sub/deeper/README': Buffer.from('read me\n') });
tree('long', { 'Long File Name.text': s['TEXT.TXT'], 'a-b/x.txt': Buffer.from('one'), 'a/x.TXT': Buffer.from('two'),
  'X.TXT': Buffer.from('three'), '.hidden.conf': s['RUNS.BIN'], 'noise.binary': s['NOISE.BIN'] });
tree('bad', { 'CON.TXT': Buffer.from('device'), 'sub/readme.txt': Buffer.from('1'), 'README.TXT': Buffer.from('2'),
  'A long name.txt': Buffer.from('3') });
// One that takes long enough to pack to be stopped.
let text = '';
for (let i = 0; text.length < 1 << 20; i++) text += 'line ' + (i * 7919 % 100003) + ' of the long text\n';
tree('stop', { 'LONG.TXT': Buffer.from(text.repeat(24)) });
// The files' own dates: one before 1980, which DOS cannot hold.
const when = [new Date(2001, 8, 9, 1, 46, 41), new Date(1975, 0, 1, 0, 0, 0), new Date(2020, 1, 29, 23, 59, 59)];
fs.readdirSync(path.join(dir, 'plain')).forEach((f, i) => fs.utimesSync(path.join(dir, 'plain', f), when[i % 3], when[i % 3]));

const DATE = '1994-06-18 12:00:01';
const targets = ['dos', 'windows', 'linux'].filter((t) => fs.existsSync(path.join(build, { dos: 'sfx-dos.exe',
  windows: 'sfx-win.exe', linux: 'sfx' }[t])));
// target, packing (as #make-type takes it), tree, short names, date, the
// program file's name, how the files are chosen.
const cases = [];
const packings = ['10', '9', '8', '2', '1', 'best'];
targets.forEach((target, i) => packings.forEach((packing, k) => {
  const short = (i + k) % 2 === 1;
  // A name longer than the 12 bytes its block holds, for Linux and Windows.
  const name = target === 'dos' ? 'PACK.EXE' : packing === 'best' ? 'The whole package ' + target : 'Make ' + packing;
  cases.push({ target, packing, tree: short ? 'long' : 'plain', short, date: DATE, name });
}));
cases.push({ target: targets[targets.length - 1], packing: '10', tree: 'plain', short: false, date: '', name: 'OWN.EXE' });
cases.push({ target: 'dos', packing: '8', width: 10, tree: 'long', short: true, date: '2107-12-31 23:59:58', name: 'W10.EXE' });
cases.push({ target: 'dos', packing: '10', greedy: true, tree: 'plain', short: false, date: DATE, name: 'GREEDY.EXE' });
cases.push({ target: 'windows', packing: '9', tree: 'plain', files: true, short: false, date: DATE, name: 'FILES.EXE' });
cases.push({ target: 'dos', packing: 'best', tree: 'long', drop: true, short: true, date: DATE, name: 'DROPPED.EXE' });

// mksfx's arguments for a case.
function mksfxArgs(c) {
  return ['--target', c.target, ...(c.packing === 'best' ? ['-B'] : ['-t', c.packing]),
    ...(c.width ? ['-w', String(c.width)] : []), ...(c.greedy ? ['--greedy'] : []),
    ...(c.short ? ['--short-names'] : []), ...(c.date ? ['--date', c.date] : [])];
}
// Files chosen alone are given to mksfx as their names, from the tree.
const topFiles = (t) => fs.readdirSync(path.join(dir, t)).filter((f) => fs.statSync(path.join(dir, t, f)).isFile());

async function setOptions(tab, c) {
  await tab.evaluate(`(() => {
    const set = (id, v) => { const e = document.getElementById(id); if (e.type === 'checkbox') e.checked = v; else e.value = v;
      e.dispatchEvent(new Event('change', { bubbles: true })); };
    set('make-target', ${JSON.stringify(c.target)}); set('make-type', ${JSON.stringify(c.packing)});
    set('make-width', ${JSON.stringify(String(c.width || 12))}); set('make-greedy', ${!!c.greedy});
    set('make-short-names', ${!!c.short}); set('make-date', ${JSON.stringify(c.date)}); set('make-name', ${JSON.stringify(c.name)});
  })()`);
}

async function choose(tab, c) {
  if (c.drop) {
    // Dropped on the making part: the reading part must not take it.
    const at = await tab.evaluate(`(() => { const z = document.getElementById('make-drop'); z.scrollIntoView();
      const r = z.getBoundingClientRect(); return { x: r.x + 10, y: r.y + 10 }; })()`);
    await tab.evaluate(`document.getElementById('make-chosen').textContent = 'No files'`);
    const data = { items: [], files: [path.join(dir, c.tree)], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) await tab.send('Input.dispatchDragEvent', { type, ...at, data });
    await tab.waitFor(`!document.getElementById('make-chosen').textContent.startsWith('No files')`);
    assert.match(await tab.evaluate(`document.getElementById('status').textContent`), /^Ready/);
    return;
  }
  const { root } = await tab.send('DOM.getDocument');
  const selector = c.files ? '#make-files' : '#make-folder';
  const { nodeId } = await tab.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  const files = c.files ? topFiles(c.tree).map((f) => path.join(dir, c.tree, f)) : [path.join(dir, c.tree)];
  await tab.send('DOM.setFileInputFiles', { nodeId, files });
  await tab.waitFor(`!document.getElementById('make-chosen').textContent.startsWith('No files')`);
}

const statusText = `document.getElementById('make-status').innerText`;

// The browser drops a download that follows ten others within a second:
// makings that come faster than a person asks for them wait.
const clicks = [];
async function makeInPage(session, c) {
  if (clicks.length >= 9) await new Promise((r) => setTimeout(r, Math.max(0, clicks[clicks.length - 9] + 1100 - Date.now())));
  clicks.push(Date.now());
  await choose(session.tab, c);
  await setOptions(session.tab, c);
  const done = session.browser.until((m) => m.method === 'Browser.downloadProgress' && m.params.state !== 'inProgress',
    60000, 'the program file');
  await session.tab.evaluate(`document.getElementById('make-go').click()`);
  const m = await done.catch(async (e) => {
    throw new Error(e.message + '; the page says: ' + await session.tab.evaluate(statusText));
  });
  assert.strictEqual(m.params.state, 'completed');
  await session.tab.waitFor(`/^Made /.test(${statusText})`);
  return { bytes: fs.readFileSync(path.join(session.downloads, m.params.guid)), name: session.names.get(m.params.guid),
    status: await session.tab.evaluate(statusText) };
}

test('the page makes what mksfx makes', async (t) => {
  const session = await startSession(t, chromium, web);
  for (const c of cases) {
    const label = JSON.stringify(c);
    const got = await makeInPage(session, c);
    // mksfx names the paths as given: the tree from its parent, or the
    // files from the tree.
    const operands = c.files ? topFiles(c.tree) : [c.tree];
    const from = c.files ? path.join(dir, c.tree) : dir;
    const made = run(mksfx, [...mksfxArgs(c), c.name, ...operands], from);
    assert.strictEqual(made.status, 0, made.err);
    const want = fs.readFileSync(path.join(from, c.name));
    fs.rmSync(path.join(from, c.name));
    assert.strictEqual(got.name, c.name, label);
    assert.ok(got.bytes.equals(want), label + ': ' + got.bytes.length + ' bytes, mksfx ' + want.length);
    // What mksfx says, the page says: its warnings and the short names given.
    for (const l of made.out.split('\n').filter(Boolean)) assert.ok(got.status.includes(l), label + ': ' + l);
    for (const l of made.err.split('\n').filter((x) => x.startsWith('mksfx: warning: ')))
      assert.ok(got.status.includes(l.slice('mksfx: '.length)), label + ': ' + l);
    if (c.target === 'linux' && c.short) {
      // Run where it was downloaded to: every file comes out as packed.
      const there = path.join(dir, 'run-' + cases.indexOf(c));
      fs.mkdirSync(there);
      const program = path.join(there, c.name);
      fs.writeFileSync(program, got.bytes, { mode: 0o755 });
      const x = run(program, [], there);
      assert.strictEqual(x.status, 0, x.out + x.err);
      const listed = run(mksfx, ['--list', '-q', program]).out;
      for (const m of made.out.matchAll(/^(.*) -> (\S+)/gm)) {
        assert.ok(fs.readFileSync(path.join(there, m[2])).equals(fs.readFileSync(path.join(dir, m[1]))), m[1]);
        assert.ok(listed.includes(m[2]));
      }
    }
  }
});

test('the page opened from disk makes the same', async (t) => {
  const session = await startSession(t, chromium, web, 'file://' + path.join(web, 'sfx.html'));
  const c = cases.find((x) => x.packing === 'best' && x.short);
  const got = await makeInPage(session, c);
  const made = run(mksfx, [...mksfxArgs(c), c.name, c.tree], dir);
  assert.strictEqual(made.status, 0, made.err);
  assert.ok(got.bytes.equals(fs.readFileSync(path.join(dir, c.name))));
  fs.rmSync(path.join(dir, c.name));
});

// A program file that could be larger than the page holds in memory (the
// test sets the limit low): written to the file the picker gives (here one
// of the page's own private storage), as it is made; one stopped leaves no
// file; without a picker the making stops once past the limit.
test('a program file past the memory limit goes to the file chosen', async (t) => {
  const session = await startSession(t, chromium, web);
  const { tab } = session;
  const c = cases.find((x) => x.target === targets[targets.length - 1] && x.packing === '10' && x.date);
  await tab.evaluate(`(() => {
    window.sfxMakeMemoryLimit = 50000;
    window.showSaveFilePicker = async ({ suggestedName }) =>
      (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
  })()`);
  await choose(tab, c);
  await setOptions(tab, c);
  await tab.evaluate(`document.getElementById('make-go').click()`);
  await tab.waitFor(`/^Made |not made/.test(${statusText})`);
  assert.match(await tab.evaluate(statusText), new RegExp('^Made ' + c.name + ': '));
  const written = Buffer.from(await tab.evaluate(`(async () => {
    const f = await (await (await navigator.storage.getDirectory()).getFileHandle(${JSON.stringify(c.name)})).getFile();
    let s = '';
    for (const b of new Uint8Array(await f.arrayBuffer())) s += String.fromCharCode(b);
    return btoa(s);
  })()`), 'base64');
  const made = run(mksfx, [...mksfxArgs(c), c.name, c.tree], dir);
  assert.strictEqual(made.status, 0, made.err);
  assert.ok(written.equals(fs.readFileSync(path.join(dir, c.name))));
  fs.rmSync(path.join(dir, c.name));

  await choose(tab, { tree: 'stop' });
  await setOptions(tab, { ...c, packing: 'best', name: 'STOPPED' });
  await tab.evaluate(`document.getElementById('make-go').click()`);
  await tab.waitFor(`/^Packing .* %/.test(${statusText})`);
  await tab.evaluate(`document.getElementById('make-stop').click()`);
  await tab.waitFor(`/was not made: stopped/.test(${statusText})`);
  assert.deepStrictEqual(await tab.evaluate(`(async () => {
    const names = [];
    for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name);
    return names;
  })()`), [c.name]);

  await tab.evaluate(`delete window.showSaveFilePicker`);
  await choose(tab, c);
  await tab.evaluate(`document.getElementById('make-go').click()`);
  await tab.waitFor(`/not made/.test(${statusText})`);
  assert.match(await tab.evaluate(statusText), /was not made: it would be larger than the 50,000 bytes this page holds in memory/);
});

test('a run mksfx refuses shows its lines, and nothing arrives', async (t) => {
  const session = await startSession(t, chromium, web);
  const refusals = [
    { target: 'dos', packing: '10', tree: 'bad', short: false, date: DATE, name: 'BAD.EXE' },
    { target: 'windows', packing: '9', tree: 'bad', short: false, date: '', name: 'Bad.exe' },
    { target: 'dos', packing: '10', tree: 'plain', short: false, date: '', name: 'Not 8.3.EXE' },
    { target: 'linux', packing: '2', tree: 'plain', short: true, date: '1979-12-31', name: 'DATE' },
  ].filter((c) => targets.includes(c.target));
  let downloads = 0;
  session.browser.on((m) => { if (m.method === 'Browser.downloadWillBegin') downloads++; });
  for (const c of refusals) {
    const label = JSON.stringify(c);
    await choose(session.tab, c);
    await setOptions(session.tab, c);
    await session.tab.evaluate(`document.getElementById('make-go').click()`);
    await session.tab.waitFor(`/was not made/.test(${statusText})`);
    const shown = await session.tab.evaluate(statusText);
    const made = run(mksfx, [...mksfxArgs(c), c.name, c.tree], dir);
    assert.strictEqual(made.status, 2, label);
    const lines = made.err.split('\n').filter((l) => l.startsWith('mksfx: ') && !l.startsWith('mksfx: warning: '));
    assert.ok(lines.length > 0, label);
    for (const l of lines) assert.ok(shown.includes(l.slice('mksfx: '.length)), label + ': ' + l + '\nshown: ' + shown);
  }
  // A run stopped while it packs says so, and gives nothing either.
  const c = { target: 'dos', packing: 'best', tree: 'stop', short: false, date: DATE, name: 'STOPPED.EXE' };
  await choose(session.tab, c);
  await setOptions(session.tab, c);
  await session.tab.evaluate(`document.getElementById('make-go').click()`);
  await session.tab.waitFor(`/^Packing .* %/.test(${statusText})`);
  await session.tab.evaluate(`document.getElementById('make-stop').click()`);
  await session.tab.waitFor(`/was not made: stopped/.test(${statusText})`);
  assert.strictEqual(downloads, 0);
});
