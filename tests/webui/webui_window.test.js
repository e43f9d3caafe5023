// The page in the real web window (webui-window-host: the program's window, its page folder and
// its bridge over Qt WebChannel, the development crew centre): every screen of cases.js draws
// without script errors (a screenshot of each goes to the artefacts as webui-window-*.png, next
// to chromium's webui-*.png and the stand-in host's webui-qt-*.png), and a redraw keeps the
// scroll and the focus. The page draws a recorded state because its calls for `state` and
// `texts` are answered with the recorded ones, from a script the debugging protocol puts before
// the page's own; every other call reaches the program. Needs an X screen (ctest runs it under
// xvfb-run) and the host program named by ACARS_QT_HOST.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { states, textsFor } = require('./states.js');
const { ARTEFACTS, HOST, skip, later, engineEnv, startOnFreePort, Debugged, screensDraw, ringIsCut, holdsWhileChanged } =
  require('./qt_debugging.js');

// The window's settings and storage.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'webui-window-'));
let host;
let page;
// The recorded answers' script now in place, and how many screens were shown.
let answers = null;
let shown = 0;

test.before(async () => {
  if (skip) return;
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const started = await startOnFreePort((port) => spawn(HOST, [home], {
    env: engineEnv({ QTWEBENGINE_REMOTE_DEBUGGING: '127.0.0.1:' + port }),
    stdio: ['pipe', 'ignore', 'pipe'] }), 'the web window', close);
  host = started.child;
  page = await Debugged.open(started.port, '/index.html');
});

// The end of its input closes the window, and with it the crew centre it started; a window
// that hangs is ended.
async function close(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.on('exit', resolve));
  child.stdin.end();
  if (await Promise.race([gone.then(() => true), later(30000).then(() => false)]) === false) child.kill();
}

test.after(async () => {
  if (page) page.socket.close();
  if (host) await close(host);
  fs.rmSync(home, { recursive: true, force: true });
});

// In the page, before its own scripts: the bridge the page sets up is wrapped so that `state`
// and `texts` answer the recorded ones (window.testState and window.testSetState reach them, as
// with the stand-in bridge, window.testBridge the page's own); window.testShown tells this load
// from the last.
function answerRecorded([shownAs, recorded, texts]) {
  let now = recorded;
  let wrapped = null;
  const copy = (v) => JSON.parse(JSON.stringify(v));
  window.testShown = shownAs;
  window.testState = () => now;
  window.testSetState = (next) => { now = next; };
  Object.defineProperty(window, 'acars', {
    configurable: true,
    get: () => wrapped,
    set: (real) => {
      window.testBridge = real;
      wrapped = Object.freeze({ ready: real.ready, call(name, ...args) {
        if (name === 'state') return Promise.resolve(copy(now));
        if (name === 'texts') return Promise.resolve(copy(texts));
        return real.call(name, ...args);
      } });
    },
  });
}

// The window's page reloaded on its page `hash`, drawing the recorded state `name`. The address
// stays the window's own (only the part after '#' differs), so the program takes it for its
// page and not for an outside one.
async function show(name, hash) {
  shown += 1;
  if (answers) await page.send('Page.removeScriptToEvaluateOnNewDocument', { identifier: answers });
  const source = '(' + answerRecorded.toString() + ')(' + JSON.stringify([shown, states[name], textsFor('en')]) + ')';
  answers = (await page.send('Page.addScriptToEvaluateOnNewDocument', { source })).identifier;
  await page.run((h) => history.replaceState(null, '', location.pathname + (h ? '#' + h : '')), hash);
  page.errors = [];
  await page.send('Page.reload');
  await page.until((n) => window.testShown === n, shown, `${name}#${hash} loaded`);
  await page.drawn(`#main of ${name}#${hash}`);
}

test("the page's own bridge answers the program's state, with the keys of the recorded ones", { skip }, async () => {
  await show('signin', '');
  const own = await page.run(() => window.testBridge.call('state'));
  assert.deepEqual(Object.keys(own).sort(), Object.keys(states.signin).sort());
});

// The program sends a state the page holds as a short "the same": the page gets the very object
// it had, while any change reaches it in full on the next poll.
test("the page's own bridge answers an unchanged state as the object it holds and a change at once", { skip }, async () => {
  await show('signin', '');
  const seen = await page.run(async () => {
    const bridge = window.testBridge;
    const pairs = [];
    for (let i = 0; i < 5; i++) {
      const a = await bridge.call('state');
      const b = await bridge.call('state');
      pairs.push({ equal: JSON.stringify(a) === JSON.stringify(b), same: a === b });
    }
    const before = await bridge.call('state');
    await bridge.call('compact', true);
    const on = await bridge.call('state');
    await bridge.call('compact', false);
    const off = await bridge.call('state');
    return { pairs, before: before.compact, on: on.compact, off: off.compact, fresh: on !== before && off !== on };
  });
  assert.ok(seen.pairs.some((p) => p.same), JSON.stringify(seen.pairs));
  for (const p of seen.pairs) assert.equal(p.same, p.equal, JSON.stringify(seen.pairs));
  assert.deepEqual([seen.before, seen.on, seen.off, seen.fresh], [false, true, false, true]);
});

test('every screen draws in the web window without script errors and is kept as a screenshot', { skip },
  () => screensDraw(page, show, 'webui-window-'));

test('the brand ring is a ring in the web window too', { skip }, () => ringIsCut(page, show));

test('scrolling and the focus hold in the web window while the state changes under the page', { skip },
  () => holdsWhileChanged(page, show));
