// Headless Chromium for the page's tests and its benchmark, driven over the
// DevTools protocol through the pipe Chromium offers on its descriptors 3
// and 4 (JSON messages, each ended by a NUL byte), and a static server of
// the page's folder on the loopback address that records every request.
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

// The browser on PATH, or null.
function findChromium() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).trim() || null;
    } catch (e) { /* not this one */ }
  }
  return null;
}

// The browser for a test of the page in `web` that needs `module` there;
// without either the test is skipped (exit status 77), saying why.
function chromiumOrSkip(web, module) {
  const chromium = findChromium();
  const why = !fs.existsSync(path.join(web, module))
    ? 'no page in ' + web + ' (emcc was not found when the build was configured)'
    : !chromium ? 'no chromium on PATH (scripts/setup installs it)' : null;
  if (why) {
    console.log('skipped: ' + why);
    process.exit(77);
  }
  return chromium;
}

// A fresh browser with a profile of its own; `close` ends it and removes
// the profile.
async function launch(binary) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sfx-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--user-data-dir=' + profile, '--remote-debugging-pipe', 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const child = spawn(binary, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
  const pending = new Map();
  const listeners = [];
  let id = 0, buffered = '';
  child.stdio[4].on('data', (chunk) => {
    buffered += chunk.toString('utf8');
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const m = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (m.id !== undefined && pending.has(m.id)) {
        const p = pending.get(m.id);
        pending.delete(m.id);
        if (m.error) p.reject(new Error(p.method + ': ' + m.error.message));
        else p.resolve(m.result);
      } else if (m.method) {
        for (const l of listeners.slice()) l(m);
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const browser = {
    send(method, params = {}, sessionId) {
      const m = { id: ++id, method, params };
      if (sessionId) m.sessionId = sessionId;
      return new Promise((resolve, reject) => {
        pending.set(m.id, { resolve, reject, method });
        child.stdio[3].write(JSON.stringify(m) + '\0');
      });
    },
    // Calls `f` with every event until it returns true; resolves then.
    until(f, timeoutMs = 20000, what = 'an event') {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          listeners.splice(listeners.indexOf(l), 1);
          reject(new Error('timed out waiting for ' + what + '\n' + stderr));
        }, timeoutMs);
        const l = (m) => {
          let r;
          try { r = f(m); } catch (e) { r = e; }
          if (!r) return;
          clearTimeout(timer);
          listeners.splice(listeners.indexOf(l), 1);
          if (r instanceof Error) reject(r); else resolve(m);
        };
        listeners.push(l);
      });
    },
    on(f) { listeners.push(f); },
    async close() {
      try { await Promise.race([browser.send('Browser.close'), exited]); } catch (e) { /* gone already */ }
      const t = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(t);
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
  await browser.send('Browser.getVersion');
  return browser;
}

// A tab on `url`, once it has loaded: its session and helpers.
async function openTab(browser, url) {
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  const send = (method, params) => browser.send(method, params, sessionId);
  await send('Page.enable');
  await send('Runtime.enable');
  const loaded = browser.until((m) => m.sessionId === sessionId && m.method === 'Page.loadEventFired',
    20000, 'the page to load');
  await send('Page.navigate', { url });
  await loaded;
  const tab = {
    send,
    sessionId,
    // The value of an expression in the page (awaited when it is a promise),
    // run as though the user did it, as a click by the user is.
    async evaluate(expression) {
      const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true, userGesture: true });
      if (r.exceptionDetails) throw new Error('in the page: ' + JSON.stringify(r.exceptionDetails));
      return r.result.value;
    },
    // Waits until the expression is true in the page.
    async waitFor(expression, timeoutMs = 20000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        if (await tab.evaluate('!!(' + expression + ')')) return;
        if (Date.now() > end) throw new Error('timed out waiting for ' + expression);
        await new Promise((r) => setTimeout(r, 20));
      }
    },
    // Chooses a file in the page's file input, as a user would.
    async chooseFile(selector, file) {
      const { root } = await send('DOM.getDocument');
      const { nodeId } = await send('DOM.querySelector', { nodeId: root.nodeId, selector });
      await send('DOM.setFileInputFiles', { nodeId, files: [file] });
    },
  };
  return tab;
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.txt': 'text/plain' };

// Serves the files of `dir` on 127.0.0.1 at a free port; `requests` lists
// every path asked for.
function serve(dir) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(dir, path.normalize(name));
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: 'http://127.0.0.1:' + server.address().port + '/',
        requests,
        // Stops serving at once, keep-alive connections too.
        close: () => new Promise((r) => {
          server.close(() => r());
          server.closeAllConnections();
        }),
      });
    });
  });
}

// A browser whose downloads go to a fresh folder, its tab on the page in
// `web` (served, or at `url`), once the page says it is ready and, when
// served, its service worker runs; all ended and removed after the test
// `t`. `names` maps each download to the name the browser gave it.
async function startSession(t, chromium, web, url, tmp = os.tmpdir()) {
  const server = await serve(web);
  const browser = await launch(chromium);
  const downloads = fs.mkdtempSync(path.join(tmp, 'sfx-downloads-'));
  t.after(async () => {
    await browser.close();
    await server.close();
    fs.rmSync(downloads, { recursive: true, force: true });
  });
  await browser.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
  const names = new Map();
  browser.on((m) => { if (m.method === 'Browser.downloadWillBegin') names.set(m.params.guid, m.params.suggestedFilename); });
  const tab = await openTab(browser, url || server.url);
  await tab.waitFor(`document.getElementById('status').textContent.startsWith('Ready')`);
  if (!url) await tab.waitFor(`navigator.serviceWorker.getRegistration().then((r) => r && r.active)`);
  return { server, browser, tab, downloads, names };
}

module.exports = { chromiumOrSkip, findChromium, launch, openTab, serve, startSession };
