// The page's module under node, against mksfx: for every file of the table
// (tests/web/fixtures.js) the module's walk, written out as `mksfx --list`
// and `mksfx --test` write theirs, must be their output to the byte, and
// every entry it hands out must be the bytes `mksfx --extract` writes, with
// the same verdict; every text is the module's. Entries whose names the
// extractor of the file's target refuses are handed out under a safe name.
//
// The entries are listed and tested by the module that does only that
// (sfx-module), and handed out by the one that streams them (sfx-save).
//
// Usage: node module_test.js BUILD_DIR (exit status 77: skipped).
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const test = require('node:test');
const { makeFixtures, run, crc16 } = require('./fixtures.js');

const build = path.resolve(process.argv[2] || 'build');
const web = path.join(build, 'web');
if (!fs.existsSync(path.join(web, 'sfx-module.wasm'))) {
  console.log('skipped: no module in ' + web + ' (emcc was not found when the build was configured)');
  process.exit(77);
}
const SfxWeb = require(path.join(web, 'sfxweb.js'));
const modules = {
  list: () => require(path.join(web, 'sfx-module.js'))({ wasmBinary: fs.readFileSync(path.join(web, 'sfx-module.wasm')) }),
  save: () => require(path.join(web, 'sfx-save.js'))({ wasmBinary: fs.readFileSync(path.join(web, 'sfx-save.wasm')) }),
};
const mksfx = path.join(build, 'mksfx');

// A name as mksfx prints it: bytes below 0x20 and from 0x7F on as '?'.
function listedName(raw) {
  return raw.map((b) => (b < 0x20 || b >= 0x7f ? '?' : String.fromCharCode(b))).join('');
}

// An entry's bytes as the saving module streams them, every other write
// waiting as a slow disk would make it; its verdict.
async function extracted(save, file, e) {
  const bytes = fs.readFileSync(file);
  save.open((at, n) => bytes.subarray(at, at + n), bytes.length, path.basename(file));
  const chunks = [];
  let n = 0;
  const x = await save.extract(e, (b) => {
    chunks.push(Buffer.from(b));
    return n++ % 2 ? new Promise((r) => setTimeout(r, 1)) : undefined;
  });
  return { ...x, bytes: Buffer.concat(chunks) };
}

function count(n, one, many) {
  return n + ' ' + (n === 1 ? one : many);
}

// The module's walk of a file, every entry tested.
function scan(mod, file) {
  const bytes = fs.readFileSync(file);
  const reads = [];
  const opened = mod.open((at, n) => {
    reads.push([at, n]);
    return bytes.subarray(at, at + n);
  }, bytes.length, path.basename(file));
  const entries = [];
  for (let e; (e = mod.next());) {
    mod.test(e);
    entries.push(e);
  }
  const notWhole = entries.filter((e) => e.verdict !== SfxWeb.codes.WHOLE).length;
  return { opened, entries, problem: mod.problem(), summary: mod.summary(entries.length, notWhole), reads,
    size: bytes.length };
}

// The share of the size that packing saved, in whole percent, as the
// listing reckons it: both halved until the size is below 2^25.
function saved(size, packed) {
  while (size >= 2 ** 25) {
    size = Math.floor(size / 2);
    packed = Math.floor(packed / 2);
  }
  return packed < size ? Math.floor((size - packed) * 100 / size) : 0;
}

// Size, packed size and ratio, the columns that the totals sum too.
function sizes(size, packed) {
  return String(size).padStart(10) + String(packed).padStart(12) + String(saved(size, packed)).padStart(6) + '%';
}

// `mksfx --list` and `mksfx --test` as the module's walk gives them.
function listing(s) {
  const rule = '----------  ----------  -----  ----  ----------  --------  ----  ------------';
  const lines = ['      Size      Packed  Ratio  Type  Date        Time      CRC   Name', rule];
  let packed = 0, unpacked = 0;
  for (const e of s.entries) {
    const name = listedName(e.raw);
    lines.push(sizes(e.unpacked, e.packed) + String(e.type).padStart(6) + '  ' + SfxWeb.dateText(e.date) + '  ' +
      SfxWeb.timeText(e.time) + '  ' + SfxWeb.crcText(e.crc) + '  ' +
      (e.cutShort ? name.padEnd(12) + '  (data cut short)' : name));
    packed += e.packed;
    unpacked += e.unpacked;
  }
  lines.push(rule, sizes(unpacked, packed).padEnd(65) + count(s.entries.length, 'entry', 'entries'));
  if (s.problem.text) lines.push(s.problem.text);
  return lines.join('\n') + '\n';
}

function testing(s) {
  const lines = s.entries.map((e) => listedName(e.raw).padEnd(12) + '  ' + e.text);
  if (s.problem.text) lines.push(s.problem.text);
  lines.push(s.summary);
  return lines.join('\n') + '\n';
}

// Names that DOS or Windows take for a device: the module never saves
// under them, wherever the page runs, since a download may land on any
// system.
const DEVICE = /^(CON|PRN|AUX|NUL|CLOCK\$|CONIN\$|CONOUT\$|COM[0-9]|LPT[0-9]) *(\..*)?$/i;

// What `mksfx --extract` adds to the verdict of an entry it writes.
function extractLine(e) {
  const c = SfxWeb.codes;
  if (e.verdict === c.DAMAGED) return e.text + ' (written as decoded)';
  if (e.verdict === c.CUT_SHORT) return e.text + ' (written as far as it goes)';
  if (e.verdict === c.TOO_MANY_BITS) return e.text + '; written empty, as the extractor leaves it';
  return e.text;
}

const fixtures = makeFixtures(build);
test.after(() => fs.rmSync(fixtures.dir, { recursive: true, force: true }));

test('the module against mksfx', async (t) => {
  const mod = SfxWeb.wrap(await modules.list());
  const save = SfxWeb.wrap(await modules.save());
  for (const c of fixtures.list) {
    await t.test(c.label, async () => {
      const s = scan(mod, c.file);
      const list = run(mksfx, ['--list', c.file]);
      const tested = run(mksfx, ['--test', c.file]);
      if (c.kind === null) {
        assert.strictEqual(s.opened.found, false);
        assert.strictEqual(list.status, 2, list.err);
        assert.ok(list.err.includes(': ' + s.opened.why + ' ('), list.err + ' / ' + s.opened.why);
        return;
      }
      assert.strictEqual(s.opened.found, true, list.err);
      assert.strictEqual(s.opened.kind, c.kind);
      // mksfx says first what a file for several systems is; and of an
      // image none of them knows, each says so, in its own name (of each
      // such image of a file for several systems, naming it).
      const unknown = /^(a program file for [^\n]*\n)?((its \w+ image is )?not an extractor image this mksfx knows: [^\n]*\n)*/;
      const said = list.out.match(unknown)[0].split('\n').filter((l) => l);
      const several = /^program file for /.test(c.kind);
      assert.strictEqual(said[0] === 'a ' + c.kind, several, said[0]);
      const notes = said.slice(several ? 1 : 0).map((l) => l.replace('this mksfx knows', 'this page knows'));
      assert.deepStrictEqual(s.opened.note ? s.opened.note.split('\n') : [], notes);
      assert.strictEqual(listing(s), list.out.replace(unknown, ''));
      assert.strictEqual(testing(s), tested.out.replace(unknown, ''));
      assert.strictEqual(tested.status, s.problem.early || s.entries.some((e) => e.verdict !== SfxWeb.codes.WHOLE) ? 1 : 0);
      // Nothing is asked of the file past its end, nor more than a block at a time.
      for (const [at, n] of s.reads) assert.ok(at < s.size && n <= 65000, at + ' ' + n);

      const out = path.join(fixtures.dir, 'out-' + path.basename(c.file));
      const unpacked = run(mksfx, ['--extract', c.file, '-d', out]);
      const lines = unpacked.out.replace(unknown, '').split('\n');
      const written = new Set();
      for (const [i, e] of s.entries.entries()) {
        const x = await extracted(save, c.file, e);
        const line = lines[i].slice(Math.max(12, listedName(e.raw).length) + 2);
        const name = Buffer.from(e.raw).toString('latin1');
        if (!e.nameSafe) {
          assert.notStrictEqual(e.saveAs, e.name);
          assert.ok(!/[\x00-\x1f\x7f/\\:<>"|?*]/.test(e.saveAs) && !/^\.*$/.test(e.saveAs) &&
            !DEVICE.test(e.saveAs), e.saveAs);
        } else {
          assert.strictEqual(e.saveAs, SfxWeb.nameText(e.raw));
        }
        // What the extractor does not write, --extract does not either;
        // the page hands out the bytes of a refused name under its safe one.
        if (e.verdict === SfxWeb.codes.REFUSED_NAME) {
          assert.ok(SfxWeb.extractable(x.verdict), e.name);
          assert.strictEqual(line, e.text + '; not written');
          continue;
        }
        assert.strictEqual(x.verdict, e.verdict, e.name);
        if (!SfxWeb.extractable(e.verdict) && e.verdict !== SfxWeb.codes.TOO_MANY_BITS) {
          assert.strictEqual(line, e.text + '; not written');
          continue;
        }
        if (x.verdict === SfxWeb.codes.WHOLE) {
          assert.strictEqual(x.bytes.length, e.unpacked);
          assert.strictEqual(crc16(x.bytes), e.crc);
        }
        if (written.has(name)) {
          assert.strictEqual(line, 'exists; not replaced (-o replaces it)');
          continue;
        }
        written.add(name);
        assert.strictEqual(line, extractLine(e), name);
        const file = Buffer.concat([Buffer.from(out + path.sep), Buffer.from(name, 'latin1')]);
        assert.ok(x.bytes.equals(fs.readFileSync(file)), name);
      }
    });
  }
});

test('an entry that starts with a run repeats the last literal of the entry before it', async () => {
  const mod = SfxWeb.wrap(await modules.list());
  const save = SfxWeb.wrap(await modules.save());
  const file = fixtures.list.find((c) => c.kind === 'archive').file;
  const s = scan(mod, file);
  const run = s.entries.find((e) => e.name === 'RUN.TXT');
  assert.strictEqual(run.verdict, SfxWeb.codes.WHOLE);
  assert.strictEqual(run.rle, 'Z'.charCodeAt(0));
  // Asked for on its own, after other entries were decoded meanwhile.
  await extracted(save, file, s.entries[0]);
  assert.strictEqual((await extracted(save, file, run)).bytes.toString(), 'ZZZZ');
});

test('a saving that the page stops ends the decoding there', async () => {
  const save = SfxWeb.wrap(await modules.save());
  const c = fixtures.list.find((f) => f.label === 'linux, packing type 10');
  const mod = SfxWeb.wrap(await modules.list());
  const e = scan(mod, c.file).entries.find((x) => x.unpacked > 65000);
  const bytes = fs.readFileSync(c.file);
  save.open((at, n) => bytes.subarray(at, at + n), bytes.length, path.basename(c.file));
  let writes = 0;
  const x = await save.extract(e, () => (++writes === 2 ? Promise.resolve(false) : undefined));
  assert.strictEqual(x.verdict, SfxWeb.codes.WRITE_FAILED);
  assert.strictEqual(writes, 2);
});

test('a program file for several systems: what it is, each image none of the page knows named', async (t) => {
  if (!fixtures.targets.includes('dos') || !fixtures.targets.includes('windows')) {
    t.skip('the build made no DOS or no Windows image');
    return;
  }
  const mod = SfxWeb.wrap(await modules.list());
  const opened = (label) => scan(mod, fixtures.list.find((c) => c.label === label).file).opened;
  const unknown = (system) => 'its ' + system + ' image is not an extractor image this page knows: what it does ' +
    'may differ from this listing';
  for (const [label, kind, note] of [
    ['all, packing type 10', 'program file for DOS, Windows and Linux', ''],
    ['dos,windows, packing type 8', 'program file for DOS and Windows', ''],
    ['all, a decoy block written into its Linux image', 'program file for DOS, Windows and Linux', unknown('Linux')],
    ['all, its Windows image edited', 'program file for DOS, Windows and Linux', unknown('Windows')]]) {
    const o = opened(label);
    assert.deepStrictEqual([o.found, o.kind, o.note], [true, kind, note], label);
  }
  const disagree = opened('all, blocks that disagree');
  assert.strictEqual(disagree.found, false);
  assert.match(disagree.why, /^a program file for DOS, Windows and Linux whose DOS image's configuration block puts its archive at byte \d+, but whose Linux image's at byte \d+; /);
  assert.match(disagree.plain, /^has extractors that disagree on where its archive starts/);
  const cut = opened('all, cut inside its Linux image');
  assert.strictEqual(cut.plain, 'is cut short inside its Linux extractor, or that extractor is damaged');
});
