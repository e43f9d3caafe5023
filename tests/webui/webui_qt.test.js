// The web window's page in Qt WebEngine, the engine of the program's web window, against the
// stand-in bridge: every screen draws without script errors (a screenshot of each goes to the
// artefacts as webui-qt-*.png, next to chromium's webui-*.png), and a redraw keeps the scroll
// and the focus. Needs an X screen (ctest runs it under xvfb-run) and the host program named by
// ACARS_QT_HOST.
'use strict';
const test = require('node:test');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { spawn } = require('node:child_process');
const { start } = require('./server.js');
const { ARTEFACTS, HOST, skip, engineEnv, startOnFreePort, Debugged, screensDraw, ringIsCut, holdsWhileChanged } =
  require('./qt_debugging.js');

let server;
let base;
let host;
let page;

test.before(async () => {
  if (skip) return;
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  server = await start();
  base = 'http://127.0.0.1:' + server.address().port + '/index.html';
  const token = crypto.randomUUID();
  const url = base + '?state=signin&texts=en&run=' + token;
  const started = await startOnFreePort((port) => spawn(HOST, [String(port), url],
    { env: engineEnv(), stdio: ['ignore', 'ignore', 'pipe'] }), 'the Qt host');
  host = started.child;
  page = await Debugged.open(started.port, token);
});

test.after(async () => {
  if (page) page.socket.close();
  if (host) host.kill();
  if (server) server.close();
});

// A fresh load each time, even where only the page after '#' differs.
let opened = 0;
function show(name, hash) {
  opened += 1;
  return page.open(base + '?state=' + name + '&texts=en&n=' + opened + (hash ? '#' + hash : ''));
}

test('every screen draws in Qt WebEngine without script errors and is kept as a screenshot', { skip },
  () => screensDraw(page, show, 'webui-qt-'));

test('the brand ring is a ring in Qt WebEngine too', { skip }, () => ringIsCut(page, show));

test('scrolling and the focus hold in Qt WebEngine while the state changes under the page', { skip },
  () => holdsWhileChanged(page, show));
