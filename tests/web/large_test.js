// The page in headless Chromium with large and many entries: a program
// file of 45 KB whose entries decode to 3,000,000,000 and 1,500,000,000
// zero bytes (packed from sparse files), saved whole through each way the
// page has (the service worker's streamed download, a file chosen through
// the File System Access API, whose picker an origin-private file stands in
// for), or refused where neither is there, never cut short under the
// entry's name; the same file cut inside its first entry, whose bytes are
// saved as decoded under a name that says so; a download stopped on the
// way, which the browser must not complete; the zip of them all, past
// 4 GiB and so ZIP64, read back by Python's zipfile; and 120,000 tiny
// entries, which must leave no task of the page's thread over 100 ms (a
// bound on the page's behaviour, far above what it takes) and hold only a
// page of rows.
//
// Usage: node large_test.js BUILD_DIR (exit status 77: skipped).
'use strict';
const assert = require('assert');
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const { chromiumOrSkip, startSession } = require('./browser.js');
const { stored, END } = require('./fixtures.js');

const build = path.resolve(process.argv[2] || 'build');
const web = path.join(build, 'web');
const chromium = chromiumOrSkip(web, 'sfx-module.wasm');
const free = (() => {
  const s = fs.statfsSync(os.tmpdir());
  return s.bavail * s.bsize;
})();
if (free < 12e9) {
  console.log('skipped: less than 12 GB free in ' + os.tmpdir() + ' for the saved files');
  process.exit(77);
}

const mksfx = path.join(build, 'mksfx');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sfx-large-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

const ZERO = 3000000000, HALF = 1500000000;
const big = path.join(dir, 'BIG.EXE');
for (const [name, size] of [['ZERO.BIN', ZERO], ['HALF.BIN', HALF]]) {
  fs.closeSync(fs.openSync(path.join(dir, name), 'w'));
  fs.truncateSync(path.join(dir, name), size);
}
fs.writeFileSync(path.join(dir, 'NOTE.TXT'), 'Two entries of zeros.\n');
execFileSync(mksfx, ['-q', '--target', 'linux', '-t', '10', '--greedy', big,
  ...['ZERO.BIN', 'HALF.BIN', 'NOTE.TXT'].map((n) => path.join(dir, n))]);
for (const name of ['ZERO.BIN', 'HALF.BIN']) fs.rmSync(path.join(dir, name));
// Cut 500 bytes into the first entry's data: it decodes to some 30 MB.
const cut = path.join(dir, 'CUT.EXE');
const image = fs.statSync(path.join(build, 'sfx')).size;
fs.writeFileSync(cut, fs.readFileSync(big).subarray(0, image + 29 + 500));

// 120,000 stored entries of three bytes.
const many = path.join(dir, 'MANY.ARC');
fs.writeFileSync(many, Buffer.concat([...Array.from({ length: 120000 },
  (_, i) => stored('E' + i + '.T', Buffer.from([65 + (i % 26), 66, 10]))), END]));

// Whether a file holds zeros alone, read a piece at a time.
function allZero(file) {
  const fd = fs.openSync(file, 'r');
  const buf = Buffer.alloc(16 << 20), zeros = Buffer.alloc(16 << 20);
  try {
    for (let n; (n = fs.readSync(fd, buf, 0, buf.length, null)) > 0;) {
      if (buf.compare(zeros, 0, n, 0, n) !== 0) return false;
    }
    return true;
  } finally {
    fs.closeSync(fd);
  }
}

const status = `document.getElementById('status').textContent`;
const noPicker = `delete Window.prototype.showSaveFilePicker; delete window.showSaveFilePicker; 1`;
// The picker answered with a file of the origin's private file system.
const opfsPicker = `window.showSaveFilePicker = async (o) =>
  (await navigator.storage.getDirectory()).getFileHandle(o.suggestedName, { create: true }); 1`;
const button = (name) => `[...document.querySelectorAll('#entries tbody button')].find((b) => b.getAttribute('aria-label') === 'Download ${name}')`;

async function startPage(t, url) {
  const { browser, tab, downloads, names } = await startSession(t, chromium, web, url, dir);
  async function choose(file) {
    await tab.evaluate(`${status} = ''`);
    await tab.chooseFile('#file', file);
    await tab.waitFor(`${status}.startsWith('Tested')`, 60000);
  }
  // Clicks a control, the status emptied first, so that what it says next
  // is of this click.
  const click = (expression) => tab.evaluate(`${status} = ''; ${expression}.click()`);
  // Clicks a control and waits for the download it starts to end.
  async function download(expression, timeoutMs = 120000) {
    const done = browser.until((m) => m.method === 'Browser.downloadProgress' && m.params.state !== 'inProgress',
      timeoutMs, 'a download');
    await click(expression);
    const m = await done;
    return { state: m.params.state, name: names.get(m.params.guid), file: path.join(downloads, m.params.guid) };
  }
  const saved = () => tab.waitFor(`/^(Saved|.* was not saved)/.test(${status})`, 120000).then(() => tab.evaluate(status));
  return { tab, browser, choose, click, download, saved };
}

test('entries of gigabytes', async (t) => {
  const page = await startPage(t);
  await page.choose(big);
  const rows = await page.tab.evaluate(`[...document.querySelectorAll('#entries tbody tr')].map((r) => r.querySelector('.verdict').textContent)`);
  assert.deepStrictEqual(rows, ['whole', 'whole', 'whole']);

  await t.test('streamed by the service worker where there is no picker', async () => {
    await page.tab.evaluate(noPicker);
    const d = await page.download(button('ZERO.BIN'));
    assert.strictEqual(d.state, 'completed');
    assert.strictEqual(d.name, 'ZERO.BIN');
    assert.strictEqual(fs.statSync(d.file).size, ZERO);
    assert.ok(allZero(d.file));
    fs.rmSync(d.file);
    assert.strictEqual(await page.saved(), 'Saved ZERO.BIN: 3,000,000,000 bytes (2.8\u00a0GiB).');
  });

  await t.test('written to the file the picker gives', async () => {
    await page.tab.evaluate(opfsPicker);
    await page.click(button('HALF.BIN'));
    assert.strictEqual(await page.saved(), 'Saved HALF.BIN: 1,500,000,000 bytes (1.4\u00a0GiB).');
    const got = await page.tab.evaluate(`(async () => {
      const d = await navigator.storage.getDirectory();
      const f = await (await d.getFileHandle('HALF.BIN')).getFile();
      const ends = [...new Uint8Array(await f.slice(0, 65536).arrayBuffer()),
        ...new Uint8Array(await f.slice(f.size - 65536).arrayBuffer())];
      await d.removeEntry('HALF.BIN');
      return { size: f.size, zero: ends.every((b) => b === 0) };
    })()`);
    assert.deepStrictEqual(got, { size: HALF, zero: true });
  });

  await t.test('a download stopped on the way is not completed', async () => {
    await page.tab.evaluate(noPicker);
    const d = page.download(button('ZERO.BIN'));
    await page.tab.waitFor(`/^Saving ZERO.BIN: /.test(${status})`, 30000);
    await page.tab.evaluate(`document.getElementById('stop').click()`);
    assert.notStrictEqual((await d).state, 'completed');
    assert.strictEqual(await page.saved(), 'ZERO.BIN was not saved: stopped.');
  });

  await t.test('the zip of them all, past 4 GiB', async () => {
    await page.tab.evaluate(noPicker);
    const d = await page.download(`document.getElementById('all')`, 240000);
    assert.strictEqual(d.state, 'completed');
    assert.strictEqual(d.name, 'BIG.zip');
    const members = JSON.parse(execFileSync('python3', ['-c', `import sys, zipfile, json
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps([[i.filename, i.file_size] for i in z.infolist()]))`, d.file], { encoding: 'utf8' }));
    assert.deepStrictEqual(members, [['ZERO.BIN', ZERO], ['HALF.BIN', HALF], ['NOTE.TXT', 22]]);
    assert.ok(fs.statSync(d.file).size > 2 ** 32);
    fs.rmSync(d.file);
    assert.match(await page.saved(), /^Saved BIG\.zip: 4,500,000,[0-9,]+ bytes \(4\.2\u00a0GiB\)\.$/);
  });

  await t.test('cut inside the entry: saved as mksfx --extract writes it, under a name that says so', async () => {
    await page.choose(cut);
    const row = await page.tab.evaluate(`(() => { const r = document.querySelector('#entries tbody tr');
      return [r.querySelector('.verdict').textContent, r.querySelector('button').getAttribute('aria-label')]; })()`);
    assert.deepStrictEqual(row, ['damaged: data cut short', 'Download ZERO (cut short).BIN']);
    const d = await page.download(button('ZERO (cut short).BIN'));
    assert.strictEqual(d.name, 'ZERO (cut short).BIN');
    const out = path.join(dir, 'cut-out');
    assert.strictEqual(spawnSync(mksfx, ['--extract', '-q', '-d', out, cut, 'ZERO.BIN']).status, 1);
    assert.ok(fs.readFileSync(d.file).equals(fs.readFileSync(path.join(out, 'ZERO.BIN'))));
  });
});

test('an entry too large for a page from disk with no picker is refused, saying how large', async (t) => {
  const page = await startPage(t, 'file://' + path.join(web, 'sfx.html'));
  await page.choose(big);
  await page.tab.evaluate(noPicker);
  let began = false;
  page.browser.on((m) => { if (m.method === 'Browser.downloadWillBegin') began = true; });
  await page.tab.evaluate(button('ZERO.BIN') + '.click()');
  await page.tab.waitFor(`/^ZERO.BIN is /.test(${status})`);
  assert.match(await page.tab.evaluate(status), /^ZERO\.BIN is 3,000,000,000 bytes \(2\.8\u00a0GiB\), more than this browser can save/);
  assert.strictEqual(began, false);
});

test('120,000 entries', async (t) => {
  const page = await startPage(t);
  await page.tab.evaluate(`window.longest = 0; new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
  }).observe({ type: 'longtask' }); 1`);
  await page.choose(many);
  const seen = await page.tab.evaluate(`({ longest, summary: document.getElementById('summary').textContent,
    rows: document.querySelectorAll('#entries tbody tr').length, nodes: document.getElementsByTagName('*').length,
    heap: performance.memory.usedJSHeapSize })`);
  assert.ok(seen.longest < 100, 'a task of ' + seen.longest + ' ms');
  assert.strictEqual(seen.summary, 'All 120,000 entries are whole.');
  assert.strictEqual(seen.rows, 200);
  assert.ok(seen.nodes < 5000, seen.nodes + ' elements');
  assert.ok(seen.heap < 20 * fs.statSync(many).size, seen.heap + ' bytes of heap');
  // A later page's entries, downloaded under their names.
  await page.tab.evaluate(`document.getElementById('next').click()`);
  assert.strictEqual(await page.tab.evaluate(`document.getElementById('range').textContent`), 'Entries 201–400 of 120,000');
  const d = await page.download(button('E250.T'));
  assert.strictEqual(d.name, 'E250.T');
  assert.strictEqual(fs.readFileSync(d.file).toString('latin1'), String.fromCharCode(65 + (250 % 26)) + 'B\n');
});
