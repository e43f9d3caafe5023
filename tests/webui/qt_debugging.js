// Qt WebEngine's pages driven through its remote debugging, for the page tests in that engine
// (the stand-in host's and the real web window's): a program started on the first debugging
// port its engine could bind, one page's debugging connection, and the checks both tests make.
// Playwright cannot attach to this engine, so this speaks the protocol itself.
'use strict';
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { SCREENS, HOLD, changeUnder, holdSeen } = require('./cases.js');

const ARTEFACTS = process.env.ACARS_ARTEFACTS || os.tmpdir();
// The program with the engine, and why a test cannot run without it.
const HOST = process.env.ACARS_QT_HOST;
const skip = !HOST || !process.env.DISPLAY || typeof WebSocket !== 'function' ?
  'needs ACARS_QT_HOST, an X screen and node with WebSocket' : false;
// The first debugging port tried, and how many after it.
const FIRST_PORT = 20000 + crypto.randomInt(20000);
const TRIES = 20;
// What the engine says when the debugging port is taken: the inspector's words, or the devtools
// server's when the bind itself fails.
const TAKEN = /Couldn't start the inspector server|Cannot start http server for devtools/;

function later(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

// The environment of a program with the engine: Chromium's sandbox cannot start as root, nor its
// GPU process on Xvfb; no session bus; the page's motion stilled.
function engineEnv(more) {
  return Object.assign({}, process.env, {
    QTWEBENGINE_CHROMIUM_FLAGS: '--no-sandbox --disable-gpu --force-prefers-reduced-motion',
    QTWEBENGINE_DISABLE_SANDBOX: '1', DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' }, more);
}

// The program `spawnAt(port)` starts (its error stream piped) on the first port its engine could
// bind: a port taken by another program makes the engine say so, `stop` ends that program, and
// the next port is tried with a new one. `what` names it in the errors.
async function startOnFreePort(spawnAt, what, stop = (child) => child.kill()) {
  for (let i = 0; i < TRIES; i++) {
    const port = FIRST_PORT + i;
    const child = spawnAt(port);
    let said = '';
    const bound = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), 60000);
      child.stderr.on('data', (chunk) => {
        said += chunk;
        if (/Remote debugging server started successfully/.test(said)) { clearTimeout(timer); resolve(true); }
        if (TAKEN.test(said)) { clearTimeout(timer); resolve(false); }
      });
      child.on('exit', () => { clearTimeout(timer); resolve(false); });
    });
    if (bound) return { child, port };
    await stop(child);
    if (!TAKEN.test(said)) throw new Error(what + ' did not start:\n' + said);
  }
  throw new Error('no free debugging port from ' + FIRST_PORT);
}

// One page's debugging connection: commands, and the script errors and failed loads it saw.
class Debugged {
  // The page whose address holds `part`.
  static async open(port, part) {
    let target;
    for (let i = 0; i < 600 && !target; i++) {
      try {
        const list = await (await fetch('http://127.0.0.1:' + port + '/json/list')).json();
        target = list.find((t) => t.type === 'page' && t.url.includes(part));
      } catch (e) {
        // Not up yet.
      }
      if (!target) await later(100);
    }
    if (!target) throw new Error('the page is not among the debugging targets');
    const d = new Debugged(new WebSocket(target.webSocketDebuggerUrl));
    await new Promise((resolve, reject) => { d.socket.onopen = resolve; d.socket.onerror = reject; });
    for (const domain of ['Runtime', 'Log', 'Page', 'Network']) await d.send(domain + '.enable');
    return d;
  }
  constructor(socket) {
    this.socket = socket;
    this.next = 1;
    this.waiting = new Map();
    this.errors = [];
    this.loaded = 0;
    socket.onmessage = (message) => {
      const m = JSON.parse(message.data);
      if (m.id && this.waiting.has(m.id)) {
        const { resolve, reject } = this.waiting.get(m.id);
        this.waiting.delete(m.id);
        if (m.error) reject(new Error(m.error.message)); else resolve(m.result);
      } else if (m.method === 'Runtime.exceptionThrown') {
        const e = m.params.exceptionDetails;
        this.errors.push((e.exception && e.exception.description) || e.text);
      } else if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error') {
        this.errors.push(m.params.args.map((a) => a.value || a.description).join(' '));
      } else if (m.method === 'Log.entryAdded' && m.params.entry.level === 'error') {
        this.errors.push(m.params.entry.text + ' ' + (m.params.entry.url || ''));
      } else if (m.method === 'Network.loadingFailed' && !m.params.canceled) {
        this.errors.push('failed ' + m.params.errorText);
      } else if (m.method === 'Page.loadEventFired') {
        this.loaded += 1;
      }
    };
  }
  send(method, params) {
    return new Promise((resolve, reject) => {
      const id = this.next++;
      this.waiting.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, method, params: params || {} }));
    });
  }
  // A function of the page run with its argument, and its answer.
  async run(fn, arg) {
    const r = await this.send('Runtime.evaluate', { expression: '(' + fn.toString() + ')(' +
      JSON.stringify(arg === undefined ? null : arg) + ')', returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.text + ' ' + JSON.stringify(r.exceptionDetails.exception));
    return r.result.value;
  }
  async until(fn, arg, what) {
    for (let i = 0; i < 200; i++) {
      // A page being replaced answers nothing, or that its context went.
      if (await this.run(fn, arg).catch(() => false)) return;
      await later(50);
    }
    throw new Error('waited in vain for ' + what);
  }
  // Opens an address of the page afresh, with the errors of the last one forgotten.
  async open(url) {
    this.errors = [];
    const seen = this.loaded;
    await this.send('Page.navigate', { url });
    await this.until(() => true, null, 'the page');
    for (let i = 0; i < 200 && this.loaded === seen; i++) await later(50);
    await this.drawn('#main on ' + url);
  }
  // The page has drawn the state it was given.
  async drawn(what) {
    await this.until(() => !!document.getElementById('main'), null, what);
    await later(500);
  }
  async shot(file) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(path.join(ARTEFACTS, file + '.png'), Buffer.from(data, 'base64'));
  }
}

// Every screen of cases.js draws without script errors and is kept as `prefix`<screen>.png;
// `show(name, hash)` makes the page draw the recorded state `name` on its page `hash`.
async function screensDraw(page, show, prefix) {
  for (const [name, hash, shows] of SCREENS) {
    await show(name, hash);
    const text = await page.run(() => document.body.innerText +
      [...document.querySelectorAll('option')].map((o) => o.textContent).join('\n'));
    assert.ok(text.includes(shows), `${name}#${hash} shows "${shows}"`);
    await page.shot(prefix + name + (hash ? '-' + hash : ''));
    assert.deepEqual(page.errors, [], `${name}#${hash} had no script errors`);
  }
}

// The brand ring's middle shows the page behind it, not the ring's colours.
async function ringIsCut(page, show) {
  await show('signin', '');
  const mask = await page.run(() => {
    const s = getComputedStyle(document.querySelector('.brand-mark.big'));
    return s.webkitMaskImage || s.maskImage || 'none';
  });
  assert.match(mask, /radial-gradient/, 'the ring is cut out by a mask this engine reads');
}

// The scroll, the focus, a text field's selection and an open NOTAM hold while the state
// changes under the page (the cases of cases.js HOLD).
async function holdsWhileChanged(page, show) {
  for (const [name, hash, target, kind] of HOLD) {
    await show(name, hash);
    const opened = await page.run(([sel, isText]) => {
      const el = document.querySelector(sel);
      el.focus();
      if (isText) {
        el.value = 'Bird strike on climb';
        el.dispatchEvent(new Event('input', { bubbles: true }));
        el.setSelectionRange(5, 11);
      }
      window.testFocused = document.activeElement;
      const d = document.querySelector('details');
      if (d) d.open = true;
      return !!d;
    }, [target, kind === 'text']);
    const scrolled = await page.run(() => {
      const main = document.getElementById('main');
      main.scrollTop = 600;
      return main.scrollTop;
    });
    assert.ok(scrolled > 150, `${name}#${hash} scrolls (${scrolled} px)`);
    for (let round = 1; round <= 4; round++) {
      await page.run(changeUnder, round);
      await page.until((n) => document.querySelector('[data-pill=crew]').title === 'Last contact ' + n + ' s ago',
        round, `${name}#${hash} drawing round ${round}`);
      const now = await page.run(holdSeen, [target, opened]);
      assert.equal(now.top, scrolled, `${name}#${hash} kept its scroll in round ${round}`);
      assert.ok(now.focused && now.same, `${name}#${hash} kept the focus on ${target} in round ${round}`);
      if (kind === 'text') assert.deepEqual(now.caret, [5, 11], `${name}#${hash} kept the selection`);
      assert.ok(now.open, `${name}#${hash} kept the NOTAM open`);
    }
    assert.deepEqual(page.errors, [], `${name}#${hash} had no script errors`);
  }
}

module.exports = { ARTEFACTS, HOST, skip, later, engineEnv, startOnFreePort, Debugged, screensDraw, ringIsCut,
  holdsWhileChanged };
