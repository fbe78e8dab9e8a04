// Writes sfx.html, the page in one file, for opening from disk (a file://
// address, where a browser lets a page start no worker from a file of its
// own and fetch nothing): the page's script and the glue inlined, and the
// worker's whole source (the two modules, their bytes in base64, the glue,
// the zip writer and worker.js) in a block of its own that the page starts
// as a worker from a Blob, and the maker's worker (its module, its glue and
// make-worker.js) likewise in another. Its Content-Security-Policy allows that script
// alone (by its SHA-256), workers from a Blob, and the modules' compiling;
// nothing is fetched.
//
// Usage: node inline.js DIR (the built page's folder, where sfx.html goes).
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const dir = process.argv[2];
const read = (name) => fs.readFileSync(path.join(dir, name), 'utf8');
const has = (name) => fs.existsSync(path.join(dir, name));

// Text that would end or re-open a script block early.
function inlinable(name, s) {
  if (/<\/script|<!--|<script/i.test(s)) throw new Error(name + ' cannot be inlined in a script block');
  return s;
}

const base64 = (name) => fs.readFileSync(path.join(dir, name)).toString('base64');
const workerSource = [
  'self.SFX_WASM = (() => {',
  '  const bytes = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));',
  `  return { module: bytes('${base64('sfx-module.wasm')}'), save: bytes('${base64('sfx-save.wasm')}') };`,
  '})();',
  ...['sfx-module.js', 'sfx-save.js', 'sfxweb.js'].map((f) => inlinable(f, read(f))),
  has('client-zip.js') ? inlinable('client-zip.js', read('client-zip.js')) : '',
  inlinable('worker.js', read('worker.js')),
].join('\n');
// The maker's worker (make.js starts it from its block when the part that
// makes program files is first used).
const makerSource = [
  `self.SFX_WASM = { maker: Uint8Array.from(atob('${base64('sfx-maker.wasm')}'), (c) => c.charCodeAt(0)) };`,
  ...['sfx-maker.js', 'sfxmake.js', 'make-worker.js'].map((f) => inlinable(f, read(f))),
].join('\n');
const pageScript = ['sfxweb.js', 'page.js', 'make.js'].map((f) => inlinable(f, read(f))).join('\n');
const hash = crypto.createHash('sha256').update(pageScript, 'utf8').digest('base64');

let html = read('index.html');
const scripts = '<script src="sfxweb.js"></script>\n<script src="page.js"></script>\n<script src="make.js"></script>';
const csp = /content="default-src 'self'; style-src 'unsafe-inline'; img-src data:"/;
if (!html.includes(scripts) || !csp.test(html)) throw new Error('index.html: its scripts or policy are not where expected');
html = html.replace(csp, `content="default-src 'none'; script-src 'sha256-${hash}' 'wasm-unsafe-eval'; ` +
  `worker-src blob:; style-src 'unsafe-inline'; img-src data:"`);
html = html.replace(scripts, () => '<script type="text/plain" id="sfx-worker">\n' + workerSource +
  '\n</script>\n<script type="text/plain" id="sfx-make-worker">\n' + makerSource +
  '\n</script>\n<script>' + pageScript + '</script>');
fs.writeFileSync(path.join(dir, 'sfx.html'), html);
