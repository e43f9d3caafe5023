// A small HTTP server for the page tests: the page files of acars/webui, the stand-in bridge.js
// in place of the program's, and the recorded states at /fixture.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { states, textsFor } = require('./states.js');

const WEBUI = path.join(__dirname, '..', '..', 'acars', 'webui');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.woff2': 'font/woff2', '.txt': 'text/plain', '.json': 'application/json' };

function start() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/fixture') {
      const name = url.searchParams.get('state');
      if (!states[name]) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ state: states[name], texts: textsFor(url.searchParams.get('texts')) }));
      return;
    }
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
    const file = rel === 'bridge.js' ? path.join(__dirname, 'bridge.js') : path.join(WEBUI, rel);
    if (!file.startsWith(WEBUI) && rel !== 'bridge.js' || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404); res.end(); return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

module.exports = { start };
