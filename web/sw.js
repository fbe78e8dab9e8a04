// The page's service worker: it answers the page's download addresses
// (save/ID/NAME, beside the page) with a stream of the bytes that the
// page's worker decodes, so that an entry or a zip of any size goes to
// disk as a download of the browser's own, never held whole. Everything
// else the page asks for goes to the network as if there were no service
// worker.
//
// The page announces each download first ({type: 'save', id, name, size}
// with two ports: the worker's end of the bytes, and one to say 'ready'
// on), then has a frame of its own ask for the address. The stream asks the
// worker for each piece ('pull') as the browser takes them, so that no more
// than a few pieces wait here; the worker answers {chunk}, {end} or {error}
// (which fails the download, so that no partial file is left under the
// name). A cancelled download tells the worker 'cancel'.
'use strict';
const pending = new Map();

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('message', (event) => {
  const m = event.data;
  if (!m || m.type !== 'save' || event.ports.length !== 2) return;
  pending.set(String(m.id), { port: event.ports[0], name: String(m.name), size: m.size });
  event.ports[1].postMessage('ready');
});

function stream(port) {
  const arrived = [];
  let wake = null;
  port.onmessage = (event) => {
    arrived.push(event.data);
    if (wake) {
      const w = wake;
      wake = null;
      w();
    }
  };
  return new ReadableStream({
    async pull(controller) {
      port.postMessage('pull');
      while (!arrived.length) await new Promise((resolve) => { wake = resolve; });
      const m = arrived.shift();
      if (m.chunk) controller.enqueue(new Uint8Array(m.chunk));
      else if (m.end) {
        controller.close();
        port.close();
      } else {
        controller.error(new Error(String(m.error)));
        port.close();
      }
    },
    cancel() {
      port.postMessage('cancel');
      port.close();
    },
  }, { highWaterMark: 4 });
}

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  const scope = new URL(self.registration.scope);
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname + 'save/')) return;
  const id = url.pathname.slice(scope.pathname.length + 5).split('/')[0];
  const p = pending.get(id);
  if (!p) {
    event.respondWith(new Response('This download is over.', { status: 404, headers: { 'Content-Type': 'text/plain' } }));
    return;
  }
  pending.delete(id);
  const headers = {
    'Content-Type': 'application/octet-stream',
    'Content-Disposition': "attachment; filename*=UTF-8''" + encodeURIComponent(p.name),
    'X-Content-Type-Options': 'nosniff',
  };
  if (p.size >= 0) headers['Content-Length'] = String(p.size);
  event.respondWith(new Response(stream(p.port), { headers }));
});
