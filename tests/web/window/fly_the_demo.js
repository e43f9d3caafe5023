// Flies the demo booking in the real web window as a pilot's hands would: mouse presses and
// typed text through Chromium's remote debugging of the window (the page's own buttons and its
// own bridge.js do the rest). Screens are grabbed from the X screen at sign-in, in flight and at
// the summary. The last line out is a JSON record of what the page showed.
//   node --experimental-websocket fly_the_demo.js DEBUG_PORT SERVER EMAIL PASSWORD CODE NOTES
//        SCREEN_GRAB ARTEFACTS
// Playwright's connectOverCDP cannot drive this window (its browser cannot make contexts), so
// this speaks the protocol to the page itself.
'use strict';
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const [port, server, email, password, code, notes, grabber, artefacts] = process.argv.slice(2);
// Each step's own time limit; the flight itself takes well under a minute of real time.
const STEP_MS = 30000;
const FLIGHT_MS = 120000;

let step = 'connecting';
const started = Date.now();
// Each step with the seconds since the start, on the error stream for the test's log.
function reach(name) {
  step = name;
  process.stderr.write(((Date.now() - started) / 1000).toFixed(1) + ' s: ' + name + '\n');
}
const errors = [];
let socket;
let nextId = 1;
const waiting = new Map();

function later(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

async function pageTarget(until) {
  for (;;) {
    try {
      const list = await (await fetch('http://127.0.0.1:' + port + '/json/list')).json();
      const page = list.find((t) => t.type === 'page' && /\/index\.html/.test(t.url));
      if (page) return page;
    } catch (e) {
      // The window's debugging server is not up yet.
    }
    if (Date.now() > until) throw new Error('no page of the window on debugging port ' + port);
    await later(100);
  }
}

async function connect() {
  const target = await pageTarget(Date.now() + STEP_MS * 2);
  socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error('the page\'s debugging socket did not open'));
  });
  socket.onmessage = (message) => {
    const m = JSON.parse(message.data);
    if (m.id && waiting.has(m.id)) {
      const { resolve, reject } = waiting.get(m.id);
      waiting.delete(m.id);
      if (m.error) reject(new Error(m.error.message));
      else resolve(m.result);
    } else if (m.method === 'Runtime.exceptionThrown') {
      const d = m.params.exceptionDetails;
      errors.push(step + ': ' + ((d.exception && d.exception.description) || d.text));
    } else if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error') {
      errors.push(step + ': ' + m.params.args.map((a) => a.value || a.description).join(' '));
    } else if (m.method === 'Log.entryAdded' && m.params.entry.level === 'error') {
      errors.push(step + ': ' + m.params.entry.text + ' ' + (m.params.entry.url || ''));
    }
  };
  await send('Runtime.enable');
  await send('Log.enable');
}

function send(method, params) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    socket.send(JSON.stringify({ id, method, params: params || {} }));
  });
}

// The value of `fn(arg)` run in the page.
async function inPage(fn, arg) {
  const answer = await send('Runtime.evaluate', {
    expression: '(' + fn.toString() + ')(' + JSON.stringify(arg === undefined ? null : arg) + ')',
    returnByValue: true, awaitPromise: true });
  const failed = answer.exceptionDetails;
  if (failed) throw new Error('in the page: ' + ((failed.exception && failed.exception.description) || failed.text));
  return answer.result.value;
}

// Finds what the pilot sees by its words: a button or link whose text is `name`, in the dialog
// when one is open, or a field by its id. Gives the middle of it on the screen once it is
// scrolled into view, enabled and the topmost thing there.
function locate(what) {
  const root = document.querySelector('[role="dialog"]') || document;
  let el = null;
  if (what.id) {
    el = document.getElementById(what.id);
  } else {
    el = [...root.querySelectorAll('button, a')].find((b) => b.textContent.trim() === what.name) || null;
  }
  if (!el || el.disabled) return null;
  el.scrollIntoView({ block: 'center', inline: 'center' });
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return null;
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  const top = document.elementFromPoint(x, y);
  if (!top || !(top === el || el.contains(top))) return null;
  return { x, y };
}

// Waits for `fn(arg)` in the page to give something other than null, false or undefined.
async function until(what, fn, arg, ms) {
  const end = Date.now() + (ms || STEP_MS);
  for (;;) {
    const value = await inPage(fn, arg);
    if (value !== null && value !== false && value !== undefined) return value;
    if (Date.now() > end) {
      const text = await inPage(() => document.body.innerText);
      throw new Error('waited in vain for ' + what + '; the page shows:\n' + text.slice(0, 1500));
    }
    await later(100);
  }
}

function shows(text) {
  return until('"' + text + '"', (t) => document.body && document.body.innerText.includes(t), text);
}

async function press(x, y) {
  await send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  await send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', clickCount: 1 });
  // A hand holds the button down for a moment, and the page may redraw meanwhile.
  await later(80);
  await send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', clickCount: 1 });
}

async function click(name) {
  const at = await until('a button "' + name + '"', locate, { name });
  await press(at.x, at.y);
}

// Clicks into the field and types `text` over what it holds.
async function type(id, text) {
  // A redraw between the looking and the press may have moved it: then the pilot clicks again.
  const end = Date.now() + STEP_MS;
  for (;;) {
    const at = await until('the field #' + id, locate, { id });
    await press(at.x, at.y);
    if (await inPage((i) => document.activeElement && document.activeElement.id === i, id)) break;
    if (Date.now() > end) throw new Error('a click did not reach the field #' + id);
  }
  await inPage((i) => document.getElementById(i).select(), id);
  await send('Input.insertText', { text });
  await until('the field #' + id + ' to hold the text',
    (w) => document.getElementById(w.id) && document.getElementById(w.id).value === w.text, { id, text });
}

// Grabs the X screen once the page has drawn what it was given last.
async function grab(name) {
  await inPage(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  execFileSync(grabber, [path.join(artefacts, name)]);
}

async function fly() {
  await connect();

  reach('sign-in');
  await shows('Welcome to Norvane');
  await click('Change');
  await type('server', server);
  await click('OK');
  await shows('Server: ' + server.replace(/\/$/, ''));
  await click('Use email and password instead');
  await type('email', email);
  await type('password', password);
  await click('Sign in');
  // The crew centre asks for the two-step code.
  await type('twostep', code);
  await grab('web_window_flight_signin.png');
  await click('Sign in');

  reach('booking');
  await until('the booking loaded', () => document.querySelector('.flightno') &&
    [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Start flight'));
  const booking = await inPage(() => document.querySelector('.booking .flightno').textContent);
  await click('Simulator');
  await shows('Choose your simulator');
  await click('Demo flight (no simulator)');
  await until('the demo chosen', () => [...document.querySelectorAll('button[aria-pressed="true"]')]
    .some((b) => b.textContent.trim() === 'Demo flight (no simulator)'));
  await click('Flight');

  reach('start');
  await click('Start flight');
  // Until the program has seen the demo it asks first.
  const asked = await until('the flight or the question before it', () => {
    if (document.querySelector('[role="dialog"]')) return 'asked';
    return document.querySelector('.phases') ? 'live' : null;
  });
  if (asked === 'asked') await click('Start anyway');

  reach('flight');
  await until('the live tiles', () => document.querySelector('.tiles .tile-label') !== null);
  await type('notes', notes);
  // A click on the heading leaves the notes, as a pilot does.
  const heading = await until('the phase heading', () => {
    const h = document.querySelector('h1.phase');
    if (!h) return null;
    const r = h.getBoundingClientRect();
    return { x: r.left + 4, y: r.top + r.height / 2 };
  });
  await press(heading.x, heading.y);
  const airborne = ['Climb', 'Cruise', 'Descent', 'Approach'];
  await until('the aircraft airborne', (names) => {
    const now = document.querySelector('.phases [aria-current="step"] .phase-name');
    return now && names.includes(now.textContent);
  }, airborne, FLIGHT_MS);
  const flying = await inPage(() => ({
    phase: document.querySelector('h1.phase').textContent,
    altitude: document.querySelector('.tiles .tile .tile-value').textContent,
  }));
  await grab('web_window_flight_flying.png');

  reach('landing');
  // After the landing the pilot finishes (the demo may park and file by itself first) and
  // answers what the program asks at the gate, until the summary stands alone.
  const end = Date.now() + FLIGHT_MS;
  let finish = 'parked first';
  let pressedFinish = false;
  const answered = [];
  for (;;) {
    const now = await inPage(() => {
      const dialog = document.querySelector('[role="dialog"]');
      return { dialog: dialog ? dialog.innerText : null,
        buttons: [...(dialog || document).querySelectorAll('button')].filter((b) => !b.disabled)
          .map((b) => b.textContent.trim()),
        summary: document.querySelector('.landing-rate') !== null };
    });
    // A button seen a moment ago may be gone by the press: the loop looks again.
    const tap = async (name) => {
      const at = await inPage(locate, { name });
      if (at) await press(at.x, at.y);
      return at !== null;
    };
    // An answered question goes with the page's next poll; until then it is not asked again.
    const answer = async (name) => {
      if (!(await tap(name))) return false;
      await until('the question answered', (text) => {
        const dialog = document.querySelector('[role="dialog"]');
        return !dialog || dialog.innerText !== text;
      }, now.dialog);
      return true;
    };
    if (now.dialog && now.buttons.includes('No, just finish')) {
      if (await answer('No, just finish')) answered.push('connected flight: no');
    } else if (now.dialog && now.buttons.includes('Finish flight')) {
      if (await answer('Finish flight')) finish = 'clicked';
    } else if (now.dialog) {
      throw new Error('an unexpected question: ' + now.dialog);
    } else if (now.summary) {
      break;
    } else if (!pressedFinish && now.buttons.includes('Finish flight')) {
      pressedFinish = await tap('Finish flight');
    }
    if (Date.now() > end) throw new Error('no summary; the page shows:\n' + (await inPage(() => document.body.innerText)));
    await later(100);
  }

  reach('summary');
  const summary = await inPage(() => ({
    heading: document.querySelector('h1.display').textContent,
    landing: document.querySelector('.landing-rate .mono').textContent,
    word: document.querySelector('.landing-word').textContent,
    notes: [...document.querySelectorAll('.card p.pre')].map((p) => p.textContent).join('\n'),
  }));
  await grab('web_window_flight_summary.png');
  await click('Done');
  await until('the summary put away', () => document.querySelector('.landing-rate') === null);
  return { booking, flying, finish, answered, summary };
}

fly().then((seen) => {
  socket.close();
  console.log(JSON.stringify(Object.assign(seen, { errors })));
}, (error) => {
  console.error('at ' + step + ': ' + error.message);
  if (errors.length) console.error('page errors:\n' + errors.join('\n'));
  process.exit(1);
});
