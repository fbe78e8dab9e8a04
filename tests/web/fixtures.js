// Program files and archives for the page's tests: made by the real builder
// (every packing type, every target whose image the build has), damaged and
// cut short, and archives written by hand for what the builder never makes
// (hostile names, refused packing types, a run carried from one entry to the
// next). Also mksfx's own output for each, which the module must match.
'use strict';
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const CRC_TABLE = (() => {
  const t = new Uint16Array(256);
  for (let i = 0; i < 256; i++) {
    let c = i;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xa001 : c >>> 1;
    t[i] = c;
  }
  return t;
})();

function crc16(bytes) {
  let crc = 0;
  for (const b of bytes) crc = CRC_TABLE[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return crc;
}

// One entry's header: the marker, the packing type, the 13-byte name field
// (`name` as bytes, cut or padded with zeros), and the numbers, low byte
// first; packing type 1 has no unpacked size.
function header(type, name, packed, crc, unpacked, date = 0x5a21, time = 0x6c2f) {
  const h = Buffer.alloc(type === 1 ? 25 : 29);
  h[0] = 0x1a;
  h[1] = type;
  Buffer.from(name).copy(h, 2, 0, 13);
  h.writeUInt32LE(packed, 15);
  h.writeUInt16LE(date, 19);
  h.writeUInt16LE(time, 21);
  h.writeUInt16LE(crc, 23);
  if (type !== 1) h.writeUInt32LE(unpacked, 25);
  return h;
}

function stored(name, data, type = 2) {
  return Buffer.concat([header(type, name, data.length, crc16(data), data.length), data]);
}

const END = Buffer.from([0x1a, 0]);

// Packing type 8 with width limit 12 whose codes are the given bytes, each
// a literal: nine bits each, least significant bit first.
function literalCodes(name, codes, decoded) {
  let bits = 0n;
  codes.forEach((c, i) => { bits |= BigInt(c) << BigInt(9 * i); });
  const data = [12];
  for (let i = 0; i < Math.ceil(9 * codes.length / 8); i++) data.push(Number((bits >> BigInt(8 * i)) & 255n));
  return Buffer.concat([header(8, name, data.length, crc16(decoded), decoded.length), Buffer.from(data)]);
}

// Sample inputs: text with repeats, runs for the run-length stage, noise
// that no packing makes smaller.
function samples() {
  let text = '';
  for (let i = 0; text.length < 120000; i++) text += 'line ' + (i * 7 % 1000) + ' of the sample text\n';
  let seed = 7;
  const noise = Buffer.alloc(30000);
  for (let i = 0; i < noise.length; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    noise[i] = seed >>> 16;
  }
  const runs = Buffer.concat([Buffer.alloc(5000, 0x90), Buffer.alloc(3000, 'x'), Buffer.alloc(10, 0),
    Buffer.alloc(4000, 0x90), Buffer.from('end')]);
  return { 'TEXT.TXT': Buffer.from(text), 'RUNS.BIN': runs, 'NOISE.BIN': noise, 'EMPTY.DAT': Buffer.alloc(0) };
}

function run(cmd, args, cwd) {
  const r = spawnSync(cmd, args, { cwd, encoding: 'latin1' });
  return { status: r.status, out: r.stdout, err: r.stderr };
}

// A file of the table: written into the table's directory under `name`.
function add(fx, label, name, bytes, kind) {
  const file = path.join(fx.dir, name);
  fs.writeFileSync(file, bytes);
  fx.list.push({ label, file, kind });
  return file;
}

// A program file made by mksfx from the sample inputs (or none).
function make(fx, label, args, kind, files = fx.inputs) {
  const file = path.join(fx.dir, 'P' + ++fx.n + '.EXE');
  const dated = files.length ? ['--date', '1994-06-18 12:00:00'] : [];
  execFileSync(path.join(fx.build, 'mksfx'), ['-q', ...dated, ...args, file, ...files]);
  fx.list.push({ label, file, kind });
  return file;
}

// Every packing type on every target whose image the build has, and the
// program files for several systems where it has the DOS and the Windows
// image.
function builtFiles(fx) {
  for (const [target, kind] of fx.targets) {
    for (const type of [1, 2, 8, 9, 10]) make(fx, target + ', packing type ' + type, ['--target', target, '-t', String(type)], kind);
    make(fx, target + ', the smallest packing per file', ['--target', target, '-B'], kind);
  }
  for (const [target, kind] of fx.several) {
    make(fx, target + ', packing type 10', ['--target', target, '-t', '10'], kind);
    make(fx, target + ', packing type 8', ['--target', target, '-t', '8'], kind);
  }
  return make(fx, 'linux, type 8 with 9-bit codes', ['--target', 'linux', '-t', '8', '-w', '9'], 'Linux program file');
}

// Stored entries of some MiB, one after the other, which the page tests as
// it saves them (worker.js); one of them damaged.
function storedFiles(fx) {
  const inputs = [['BIG.BIN', 3 << 20], ['BIGGER.BIN', 5 << 20]].map(([name, size]) => {
    const file = path.join(fx.dir, 'src', name);
    const bytes = Buffer.alloc(size);
    for (let i = 0, seed = size; i < size; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      bytes[i] = seed >>> 24;
    }
    fs.writeFileSync(file, bytes);
    return file;
  });
  const file = make(fx, 'linux, stored entries of some MiB', ['--target', 'linux', '-t', '2'], 'Linux program file',
    [...inputs, ...fx.inputs]);
  const bytes = fs.readFileSync(file);
  bytes[walk(bytes, fs.statSync(path.join(fx.build, 'sfx')).size)[1].data + 1000] ^= 0x55;
  add(fx, 'linux, stored entries of some MiB, the second damaged', 'D' + ++fx.n + '.EXE', bytes, 'Linux program file');
}

// Damage to a Linux program file: a flipped byte inside an entry's data, a
// header marker overwritten, the file cut inside an entry's data, inside a
// header and in front of the end marker.
function damagedFiles(fx, bytes) {
  const entries = walk(bytes, fs.statSync(path.join(fx.build, 'sfx')).size);
  const damaged = (label, change) => {
    const b = Buffer.from(bytes);
    add(fx, label, 'D' + ++fx.n + '.EXE', change(b) || b, 'Linux program file');
  };
  damaged('a flipped byte in an entry', (b) => { b[entries[1].data + 40] ^= 0x55; });
  damaged('a header marker overwritten', (b) => { b[entries[2].at] = 0x1b; });
  damaged('cut inside the data of an entry', (b) => b.subarray(0, entries[1].data + 100));
  damaged('cut inside a header', (b) => b.subarray(0, entries[2].at + 10));
  damaged('the end marker gone', (b) => b.subarray(0, b.length - 2));
}

// Names no builder writes, packing types the extractor refuses, a run
// carried from one entry into the next, a bad CRC.
function hostileArchive() {
  return Buffer.concat([
    stored('OK.TXT', Buffer.from('fine\n')),
    stored('../EVIL.TXT', Buffer.from('up\n')),
    stored('A/B', Buffer.from('dir\n')),
    stored('C\\D', Buffer.from('back\n')),
    stored('..', Buffer.from('dots\n')),
    stored('', Buffer.from('nameless\n')),
    stored('BELL\x07.TXT', Buffer.from('bell\n')),
    stored(Buffer.from('THIRTEENBYTES'), Buffer.from('no zero\n')),
    stored(Buffer.from([0x82, 0x54, 0x45, 0x2e, 0x54, 0x58, 0x54]), Buffer.from('accent\n')),
    stored('CON', Buffer.from('device\n')),
    stored('OK.TXT', Buffer.from('again\n')),
    stored('ONE.TXT', Buffer.from('type one\n'), 1),
    header(5, 'FIVE.BIN', 3, 0, 3), Buffer.from('abc'),
    header(11, 'ELEVEN.BIN', 2, 0, 2), Buffer.from('ab'),
    header(8, 'WIDE.BIN', 3, 0, 3), Buffer.from([14, 0, 0]),
    literalCodes('Z.TXT', [0x5a], Buffer.from('Z')),
    literalCodes('RUN.TXT', [0x90, 5], Buffer.from('ZZZZ')),
    stored('BAD.CRC', Buffer.from('crc\n')).fill(0x41, 23, 24),
    END]);
}

// Names that collide once made safe, that browsers change, that hold
// markup, and a damaged entry, with the one name the page gives each.
const NAMES = [
  ['DUP.TXT', 'DUP.TXT'], ['DUP.TXT', 'DUP~3.TXT'], ['DUP~2.TXT', 'DUP~2.TXT'], ['dup.txt', 'dup~4.txt'],
  ['.HIDDEN', '_HIDDEN'], [' LEAD', '_LEAD'], ['~1', '_1'], ['A/B', 'A_B~2'], ['A_B', 'A_B'], ['CON', '_CON'],
  ['<b>X</b>', '_b_X__b_'], ['FOO.LNK', 'FOO.LNK'], ['DESKTOP.INI', 'DESKTOP.INI'], ['BAD.TXT', 'BAD (damaged).TXT'],
];
function namesArchive() {
  return Buffer.concat([...NAMES.map(([name], i) => {
    const entry = stored(name, Buffer.from('entry ' + i + '\n'));
    return name === 'BAD.TXT' ? entry.fill(0x41, 23, 24) : entry;
  }), END]);
}

// The signature in front of every configuration block (driver/startup.h).
const SIGNATURE = Buffer.from([0xa5, 0x53, 0x46, 0x58, 0x42, 0x4c, 0x4b, 0x5a]);

// A decoy made in the data of an image alone (`which`, 0 the first of a
// file for several systems): the real block's signature no longer reads as
// one, a signature and a block of their own over the usage text put the
// archive where the images end (`shown`), and the real block, which the
// program reads, points behind it (`run`). Each image's usage text lies
// behind the block of the image in front of it.
function decoy(program, shown, runs, which = 0) {
  const p = Buffer.from(program);
  let block = -8, from = 0;
  for (let n = 0; n <= which; n++) {
    from = block + 8;
    block = p.indexOf(SIGNATURE, from);
  }
  block += 8;
  const image = p.readUInt32LE(block);
  p.writeUInt32LE(image + shown.length, block);
  p[block - 8] ^= 0xff;
  const record = Buffer.concat([SIGNATURE, Buffer.alloc(4), p.subarray(block + 4, block + 17)]);
  record.writeUInt32LE(image, 8);
  record.copy(p, p.indexOf(Buffer.from('Usage: '), from));
  return Buffer.concat([p.subarray(0, image), shown, runs]);
}

// Where the configuration blocks of a program file are.
function blocks(bytes) {
  const at = [];
  for (let i = bytes.indexOf(SIGNATURE); i >= 0; i = bytes.indexOf(SIGNATURE, i + 1)) at.push(i + 8);
  return at;
}

// Archives written by hand, bare and behind each extractor.
function handMade(fx) {
  const bare = add(fx, 'a bare archive of hostile names and refused types', 'HOSTILE.ARC', hostileArchive(), 'archive');
  for (const [target, kind] of [...fx.targets, ...fx.several])
    make(fx, target + ', the hostile archive behind it', ['--target', target, '--archive', bare], kind, []);
  add(fx, 'a bare archive whose last entry is cut short', 'CUT.ARC',
    Buffer.concat([stored('A.TXT', Buffer.from('alpha\n')), header(2, 'B.TXT', 1000, 0, 1000), Buffer.from('short')]), 'archive');
  add(fx, 'an archive of no entries', 'EMPTY.ARC', END, 'archive');
  add(fx, 'a bare archive of names that collide', 'NAMES.ARC', namesArchive(), 'archive');
  // The program's own name, which its extractor never writes, beside one
  // packed with too many bits, which it leaves empty.
  const own = 'P' + (fx.n + 1) + '.EXE';
  const ownArchive = add(fx, 'a bare archive of the name of the program file made of it', 'OWN.ARC',
    Buffer.concat([stored(own, Buffer.from('own\n')), header(8, 'WIDE.BIN', 3, 0, 3), Buffer.from([14, 0, 0]),
      stored('OK.TXT', Buffer.from('fine\n')), stored('BAD.CRC', Buffer.from('crc\n')).fill(0x41, 23, 24), END]),
    'archive');
  make(fx, 'linux, an entry named like the program file', ['--target', 'linux', '--archive', ownArchive],
    'Linux program file', []);
  const plain = fs.readFileSync(make(fx, 'linux, one small entry', ['--target', 'linux', '--archive', ownArchive],
    'Linux program file', []));
  const readme = Buffer.concat([stored('README.TXT', Buffer.from('read me\n')), END]);
  const evil = Buffer.concat([stored('EVIL.TXT', Buffer.from('evil\n')), END]);
  add(fx, 'a decoy block written over the image\'s data', 'DECOY.EXE', decoy(plain, readme, evil), 'Linux program file');
  // For every system: a decoy in the Linux image, the Windows image edited.
  const all = fx.several.find(([target]) => target === 'all');
  if (!all) return;
  const three = fs.readFileSync(make(fx, 'all, one small entry', ['--target', 'all', '--archive', ownArchive], all[1], []));
  add(fx, 'all, a decoy block written into its Linux image', 'DECOYALL.EXE', decoy(three, readme, evil, 2), all[1]);
  const edited = Buffer.from(three);
  edited[blocks(edited)[1] - 1000] ^= 1;
  add(fx, 'all, its Windows image edited', 'EDITED.EXE', edited, all[1]);
}

// Files in which no archive can be read.
function notArchives(fx, bytes) {
  add(fx, 'a text file', 'NOTES.TXT', 'Just some text, no archive.\n', null);
  add(fx, 'an extractor image without an archive', 'PLAIN', fs.readFileSync(path.join(fx.build, 'sfx')), null);
  // A block that puts the archive elsewhere than where the image ends: a
  // second archive behind the first, which the extractor would run.
  const moved = Buffer.from(bytes);
  const block = moved.indexOf(SIGNATURE) + 8;
  moved.writeUInt32LE(moved.length, block);
  add(fx, 'a block that puts the archive past where the image ends', 'MOVED.EXE',
    Buffer.concat([moved, stored('HIDDEN.TXT', Buffer.from('hidden\n')), END]), null);
  const dos = fx.list.find((c) => c.label === 'dos, packing type 10');
  if (dos) add(fx, 'a DOS program file cut inside its image', 'CUTDOS.EXE', fs.readFileSync(dos.file).subarray(0, 3000), null);
  // For every system: blocks that disagree, an image cut short.
  const all = fx.list.find((c) => c.label === 'all, packing type 10');
  if (!all) return;
  const three = fs.readFileSync(all.file);
  const disagree = Buffer.from(three);
  const linux = blocks(disagree)[2];
  disagree.writeUInt32LE(disagree.readUInt32LE(linux) + 7, linux);
  add(fx, 'all, blocks that disagree', 'DISAGREE.EXE', disagree, null);
  add(fx, 'all, cut inside its Linux image', 'CUTALL.EXE', three.subarray(0, linux), null);
}

// The table of files, made in a fresh directory: [{label, file, kind}],
// `kind` as the page names it, null for a file with no archive to find.
function makeFixtures(build) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sfx-web-'));
  fs.mkdirSync(path.join(dir, 'src'));
  const inputs = Object.entries(samples()).map(([name, data]) => {
    fs.writeFileSync(path.join(dir, 'src', name), data);
    return path.join(dir, 'src', name);
  });
  const targets = [['linux', 'Linux program file', 'sfx'], ['dos', 'DOS program file', 'sfx-dos.exe'],
    ['windows', 'Windows program file', 'sfx-win.exe']].filter((t) => fs.existsSync(path.join(build, t[2])));
  const several = targets.length === 3 ? [['all', 'program file for DOS, Windows and Linux'],
    ['dos,windows', 'program file for DOS and Windows']] : [];
  const fx = { build, dir, inputs, targets, several, list: [], n: 0 };
  const base = fs.readFileSync(builtFiles(fx));
  storedFiles(fx);
  damagedFiles(fx, base);
  handMade(fx);
  notArchives(fx, base);
  return { dir, list: fx.list, targets: targets.map((t) => t[0]) };
}

// The headers from `at` on: where each starts and where its data starts.
function walk(bytes, at) {
  const list = [];
  while (at + 2 <= bytes.length && bytes[at] === 0x1a && bytes[at + 1] !== 0) {
    const size = bytes[at + 1] === 1 ? 25 : 29;
    list.push({ at, data: at + size });
    at += size + bytes.readUInt32LE(at + 15);
  }
  return list;
}

module.exports = { makeFixtures, run, samples, crc16, stored, header, END, NAMES };
