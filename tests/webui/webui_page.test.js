// The web window's page in Debian's chromium against the stand-in bridge: every screen draws
// without script errors (a screenshot of each goes to the artefacts), clicks make the calls a
// pilot means, Arabic lays out right to left, texts come through the page texts, and axe-core
// finds no serious violation.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { start } = require('./server.js');
const { states, TABLE } = require('./states.js');
const { SCREENS, HOLD, changeUnder, holdSeen } = require('./cases.js');

const ARTEFACTS = process.env.ACARS_ARTEFACTS || os.tmpdir();
// ctest runs the file in parts side by side (ACARS_WEBUI_PART: screens, clicks or rest); without
// it every test runs.
const PART = process.env.ACARS_WEBUI_PART;
function inPart(part) { return { skip: PART !== undefined && PART !== part }; }
const FULL = { width: 1000, height: 680 };
// Every call the program offers the page.
const CALLS = new Set(['texts', 'state', 'start', 'stop', 'finish', 'set_notes', 'mute', 'send_message',
  'read_messages', 'refresh', 'pick_booking', 'answer_question', 'done', 'answer', 'cockpit_link',
  'cockpit_unlink', 'cockpit_request', 'cockpit_sync', 'cockpit_watch', 'cockpit_stop_watching',
  'cockpit_unwatch', 'cockpit_share_code', 'copy_overlay_url', 'cockpit_invite_pilot',
  'cockpit_cancel_invite', 'cockpit_join_code', 'cockpit_answer', 'watch_live', 'open_efb',
  'open_booking_page', 'open_refused_link', 'open_question', 'open_my_aircraft', 'open_terms', 'open_pirep',
  'open_verify', 'open_logs', 'report_problem', 'discard_unreadable', 'compact', 'browser_sign_in',
  'cancel_browser_sign_in', 'sign_in', 'code_sign_in', 'set_server', 'sign_out', 'set_setting', 'set_sim',
  'test_sound', 'stop_sound', 'test_voice', 'stop_voice', 'update_now', 'check_update', 'open_store_update',
  'dismiss_store_update', 'remove', 'teach_open', 'teach_record', 'teach_find', 'teach_not_shown',
  'teach_undo_not_shown', 'teach_send', 'teach_close']);

let server;
let base;
let browser;

test.before(async () => {
  server = await start();
  base = 'http://127.0.0.1:' + server.address().port + '/index.html';
  // The map's WebGL runs in SwiftShader; the page itself is composited in software, which
  // costs a sixth less of the cores than compositing it through SwiftShader too.
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-compositing'] });
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

// Opens the page on a recorded state; `errors` collects script errors and failed requests.
async function open(name, opts) {
  const o = opts || {};
  // bypassCSP: a test's own script, which the page's policy refuses.
  const context = await browser.newContext({ viewport: o.viewport || FULL, bypassCSP: !!o.bypassCSP });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  page.on('requestfailed', (r) => page.errors.push('failed ' + r.url()));
  await page.goto(base + '?state=' + name + '&texts=' + (o.texts || 'en') + (o.hash ? '#' + o.hash : ''));
  await page.waitForSelector('#main');
  page.close = ((close) => async () => { await close(); await context.close(); })(page.close.bind(page));
  return page;
}
async function calls(page) { return page.evaluate(() => window.testCalls); }
async function shot(page, name) {
  await page.screenshot({ path: path.join(ARTEFACTS, 'webui-' + name + '.png') });
}
// Waits until the page has drawn the state it was given last.
async function settle(page) { await page.waitForTimeout(500); }
// Whether the header shows `text` within ten seconds: a loaded machine may draw a poll late.
async function headerShows(page, text) {
  return page.waitForFunction((t) => document.querySelector('header').innerText.includes(t), text,
    { timeout: 10000 }).then(() => true, () => false);
}


test('every screen draws without script errors and is kept as a screenshot', inPart('screens'), async () => {
  for (const [name, hash, shows] of SCREENS) {
    const page = await open(name, { hash });
    await settle(page);
    const text = await page.evaluate(() => document.body.innerText +
      [...document.querySelectorAll('option')].map((o) => o.textContent).join('\n'));
    assert.ok(text.includes(shows), `${name}#${hash} shows "${shows}"`);
    await shot(page, name + (hash ? '-' + hash : ''));
    assert.deepEqual(page.errors, [], `${name}#${hash} had no script errors`);
    const made = (await calls(page)).map((c) => c[0]);
    for (const call of made) assert.ok(CALLS.has(call), `${call} is a call the program offers`);
    await page.close();
  }
});

// A click (or fill and click) on a screen, and the calls it must make.
const CLICKS = [
  ['signin', '', async (p) => p.getByRole('button', { name: 'Sign in with your browser' }).click(), [['browser_sign_in']]],
  ['signin', '', async (p) => {
    await p.getByRole('button', { name: 'Use email and password instead' }).click();
    await p.getByLabel('Email').fill('  anna@example.org ');
    await p.getByLabel('Password').fill('pa ss');
    await p.getByRole('button', { name: 'Sign in', exact: true }).click();
  }, [['sign_in', 'anna@example.org', 'pa ss', '']]],
  ['signin_error', '', async (p) => {
    await p.getByRole('button', { name: 'Use email and password instead' }).click();
    await p.getByLabel('Email').fill('anna@example.org');
    await p.getByLabel('Password').fill('secret');
    await p.getByLabel('Two-step code (from your authenticator app)').fill('123456');
    await p.getByLabel('Password').press('Enter');
  }, [['sign_in', 'anna@example.org', 'secret', '123456']]],
  ['signin', '', async (p) => {
    await p.getByRole('button', { name: 'Use a code from the website' }).click();
    await p.getByLabel('Code from the website').fill('AB12CD');
    await p.getByRole('button', { name: 'Sign in', exact: true }).click();
  }, [['code_sign_in', 'AB12CD']]],
  ['signin', '', async (p) => {
    await p.getByRole('button', { name: 'Change' }).click();
    await p.getByLabel('Crew centre address:').fill('https://other.example');
    await p.getByRole('button', { name: 'OK' }).click();
  }, [['set_server', 'https://other.example']]],
  ['signin_waiting', '', async (p) => p.getByRole('button', { name: 'Cancel' }).click(), [['cancel_browser_sign_in']]],
  ['signin_waiting', '', async (p) => p.getByRole('button', { name: /Browser didn't open/ }).click(), [['open_verify']]],
  ['none', '', async (p) => p.getByRole('button', { name: 'Check now' }).click(), [['refresh']]],
  ['none', '', async (p) => p.getByRole('button', { name: 'Open the booking page' }).click(), [['open_booking_page']]],
  ['none', '', async (p) => {
    await p.getByLabel('Your answer…').fill('The switch was stuck.');
    await p.getByRole('button', { name: 'Send', exact: true }).click();
  }, [['answer_question', 880, 'The switch was stuck.']]],
  ['none', '', async (p) => p.getByRole('button', { name: "Remove PIREPs that can't be opened" }).click(), [['discard_unreadable']]],
  ['pre', '', async (p) => p.getByRole('button', { name: 'Start flight' }).click(), [['start']]],
  ['pre', '', async (p) => p.getByRole('button', { name: 'NVA124 LOWW → EDDF' }).click(), [['pick_booking', 4712]]],
  ['pre', '', async (p) => p.getByRole('button', { name: 'EFB' }).click(), [['open_efb']]],
  ['pre', '', async (p) => p.getByRole('button', { name: 'Compact view' }).first().click(), [['compact', true]]],
  ['live', '', async (p) => p.getByRole('button', { name: 'Stop' }).click(), [['stop']]],
  ['live', '', async (p) => p.getByRole('button', { name: 'Mute announcements' }).click(), [['mute', true]]],
  ['live', '', async (p) => {
    await p.getByLabel('Notes for staff (optional)').fill('Bird strike on climb');
    await p.getByLabel('Notes for staff (optional)').blur();
  }, [['set_notes', 'Bird strike on climb']]],
  ['live_landed', '', async (p) => {
    await p.getByRole('button', { name: 'Got it' }).click();
    await p.getByLabel('Notes for staff (optional)').fill('Gate changed');
    await p.getByRole('button', { name: 'Finish flight' }).click();
  }, [['set_notes', 'Gate changed'], ['finish', 'Gate changed']]],
  ['summary', '', async (p) => p.getByRole('button', { name: 'Open the PIREP' }).click(), [['open_pirep']]],
  ['summary', '', async (p) => p.getByRole('button', { name: 'Done' }).click(), [['done']]],
  ['prompt', '', async (p) => p.getByRole('button', { name: 'Start a new flight' }).click(), [['answer', 7, 'new', '']]],
  ['live', 'dispatch', async (p) => {
    await p.getByLabel('Message to dispatch…').fill('Ready for departure');
    await p.getByLabel('Message to dispatch…').press('Enter');
  }, [['read_messages'], ['send_message', 'Ready for departure']]],
  ['pre', 'map', async () => {}, [['watch_live', true]]],
  ['airline_live', 'map', async (p) => {
    await p.getByRole('button', { name: 'Live' }).click();
    await p.getByRole('button', { name: 'Watch cockpit' }).click();
    await p.getByRole('link', { name: 'Flight' }).click();
  }, [['watch_live', true], ['cockpit_watch', '5120|NVA77'], ['watch_live', false]]],
  ['pre', 'sim', async (p) => p.getByRole('button', { name: 'X-Plane' }).click(), [['set_sim', 'xplane']]],
  ['pre', 'sim', async (p) => p.getByRole('button', { name: 'Teach Norvane this aircraft...' }).click(), [['teach_open']]],
  ['teach', 'sim', async (p) => {
    await p.getByRole('button', { name: 'Find it', exact: true }).click();
    await p.getByLabel('Flap lever').fill('CONF 1');
    await p.getByRole('button', { name: 'Record position' }).click();
  }, [['teach_find', 'landing'], ['teach_record', 'CONF 1']]],
  ['cockpit', 'cockpit', async (p) => p.getByRole('button', { name: 'Disconnect' }).click(), [['cockpit_unlink']]],
  ['cockpit', 'cockpit', async (p) => p.getByRole('button', { name: 'Remove' }).click(), [['cockpit_unwatch', '77']]],
  ['pre', 'settings', async (p) => p.getByRole('button', { name: 'Larger' }).click(), [['set_setting', 'text_size', 'larger']]],
  ['pre', 'settings', async (p) => p.locator('#lang').selectOption('de'), [['set_setting', 'lang', 'de']]],
  ['pre', 'settings', async (p) => p.getByText('Show my flight as my Discord status').click(), [['set_setting', 'discord_status', true]]],
  ['pre', 'settings', async (p) => p.getByRole('button', { name: 'Sign out' }).click(), [['sign_out']]],
  ['pre', 'settings', async (p) => p.getByRole('button', { name: 'Copy the address' }).click(), [['copy_overlay_url']]],
  ['compact', '', async (p) => p.getByRole('button', { name: 'Back to the full window' }).click(), [['compact', false]]],
];

test('a pilot\'s clicks make exactly the calls they mean', inPart('clicks'), async () => {
  for (const [name, hash, act, want] of CLICKS) {
    const page = await open(name, { hash });
    await settle(page);
    await act(page);
    await settle(page);
    assert.deepEqual(await calls(page), want, `${name}#${hash}`);
    assert.deepEqual(page.errors, [], `${name}#${hash} had no script errors`);
    await page.close();
  }
});

test('Arabic lays out right to left with the rail on the right', inPart('rest'), async () => {
  const page = await open('arabic', { texts: 'ar' });
  await settle(page);
  const layout = await page.evaluate(() => ({
    dir: document.documentElement.dir, lang: document.documentElement.lang,
    rail: document.querySelector('.rail').getBoundingClientRect().left,
    main: document.querySelector('#main').getBoundingClientRect().left,
    dep: document.querySelector('.route .apt').getBoundingClientRect().left,
    arr: document.querySelector('.route .apt.end').getBoundingClientRect().left,
    font: getComputedStyle(document.body).fontFamily,
  }));
  assert.equal(layout.dir, 'rtl');
  assert.equal(layout.lang, 'ar');
  assert.ok(layout.rail > layout.main, 'the rail stands at the right');
  assert.ok(layout.dep > layout.arr, 'the departure reads first, from the right');
  assert.match(layout.font, /^"?IBM Plex Sans Arabic/);
  assert.ok((await page.innerText('body')).includes('ابدأ الرحلة'));
  await shot(page, 'arabic');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the chat presence switch is offered only while the program has an identifier', inPart('rest'), async () => {
  for (const [name, shown] of [['pre', 1], ['no_chat_id', 0]]) {
    const page = await open(name, { hash: 'settings' });
    await settle(page);
    assert.ok((await page.innerText('body')).includes('Stream overlay (OBS)'), `${name} shows its settings`);
    assert.equal(await page.getByText('Show my flight as my Discord status').count(), shown, name);
    assert.deepEqual(page.errors, [], `${name} had no script errors`);
    await page.close();
  }
});

test('the text size scales the page and the compact window fits 420 x 96', inPart('rest'), async () => {
  const page = await open('larger');
  await settle(page);
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), '19.5px');
  await shot(page, 'larger');
  await page.close();
  const small = await open('compact', { viewport: { width: 420, height: 96 } });
  await settle(small);
  const fits = await small.evaluate(() => ({ w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight }));
  assert.ok(fits.w <= 420 && fits.h <= 96, `compact content ${fits.w} x ${fits.h}`);
  assert.ok((await small.innerText('body')).includes('FL350'));
  await shot(small, 'compact');
  await small.close();
});

// Every text the page writes itself is marked by the stand-in's texts; what is left unmarked
// must come from the state (or be a number or unit).
test('every text the page shows comes from the page texts or the state', inPart('rest'), async () => {
  const UNITS = /^[\d\s.,:+\-−–→·%()]*(ft|kt|fpm|kg|lb|nm|ms|g|FL\d+)?[\d\s.,:+\-−–→·%()]*$/;
  for (const [name, hash] of [['signin', ''], ['signin_waiting', ''], ['none', ''], ['pre', ''], ['live', ''],
    ['summary', ''], ['prompt', ''], ['live', 'dispatch'], ['pre', 'log'], ['teach', 'sim'], ['cockpit', 'cockpit'],
    ['pre', 'settings'], ['pre', 'map']]) {
    const page = await open(name, { hash, texts: 'marked' });
    await settle(page);
    const shown = await page.evaluate(() => {
      const out = [];
      const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      while (walk.nextNode()) {
        const el = walk.currentNode.parentElement;
        if (el.closest('script, style, .maplibregl-ctrl')) continue;
        out.push(walk.currentNode.textContent);
      }
      for (const el of document.querySelectorAll('[aria-label], [title], [placeholder]')) {
        for (const a of ['aria-label', 'title', 'placeholder']) if (el.getAttribute(a)) out.push(el.getAttribute(a));
      }
      return out;
    });
    const data = new Set();
    (function collect(v) {
      if (typeof v === 'string') data.add(v);
      else if (v && typeof v === 'object') Object.values(v).forEach(collect);
    })(states[name]);
    for (const text of shown) {
      let rest = text;
      // Texts with placeholders may hold other texts: take the innermost first.
      while (/⟦[^⟦⟧]*⟧/.test(rest)) rest = rest.replace(/⟦[^⟦⟧]*⟧/g, '');
      rest = rest.trim();
      if (!rest || UNITS.test(rest)) continue;
      const fromState = [...data].some((d) => d && (d === rest || d.includes(rest) || rest.includes(d)));
      assert.ok(fromState, `${name}#${hash}: "${rest}" is neither a page text nor from the state`);
      assert.ok(!TABLE.includes(rest) || data.has(rest), `${name}#${hash}: "${rest}" bypassed the texts`);
    }
    await page.close();
  }
});

test('the page follows goto and clipboard, keeps its drawing while an outside page is shown, and reloads texts', inPart('rest'), async () => {
  const page = await open('pre');
  await page.evaluate(() => {
    window.testCopied = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (text) => { window.testCopied.push(text); } } });
  });
  await settle(page);
  assert.equal(await page.evaluate(() => window.testTextsAsked), 1);
  await page.evaluate(() => { window.testOutside = true; });
  await settle(page);
  assert.ok((await page.innerText('body')).includes('Start flight'), 'a null state keeps the page');
  await page.evaluate(() => {
    window.testOutside = false;
    const s = window.testState();
    window.testSetState(Object.assign({}, s, { goto: [1, 'sim'], texts_version: 1,
      clipboard: { text: 'http://127.0.0.1:39510/overlay', n: 1 } }));
  });
  await settle(page);
  assert.equal(await page.evaluate(() => location.hash), '#sim');
  assert.equal(await page.evaluate(() => window.testTextsAsked), 2);
  assert.deepEqual(await page.evaluate(() => window.testCopied), ['http://127.0.0.1:39510/overlay']);
  await page.evaluate(() => { location.hash = 'flight'; });
  await settle(page);
  assert.equal(await page.evaluate(() => location.hash), '#flight', 'the same goto is followed once');
  assert.equal((await page.evaluate(() => window.testCopied)).length, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('axe-core finds no serious violation on the main screens', inPart('rest'), async () => {
  const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  for (const [name, hash] of [['signin', ''], ['signin_waiting', ''], ['none', ''], ['pre', ''], ['live', ''],
    ['summary', ''], ['prompt', ''], ['live', 'dispatch'], ['pre', 'settings'], ['teach', 'sim'],
    ['cockpit', 'cockpit'], ['arabic', ''], ['compact', '']]) {
    const page = await open(name, { hash, texts: name === 'arabic' ? 'ar' : 'en',
      viewport: name === 'compact' ? { width: 420, height: 96 } : FULL, bypassCSP: true });
    await settle(page);
    await page.addScriptTag({ content: axe });
    const found = await page.evaluate(async () => (await window.axe.run(document)).violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ': ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')));
    assert.deepEqual(found, [], `${name}#${hash}`);
    await page.close();
  }
});

test('the EFB rail links back to the program\'s pages and shows the unread count', inPart('rest'), async () => {
  const rail = fs.readFileSync(path.join(__dirname, '..', '..', 'acars', 'webui', 'efb_rail.js'), 'utf8');
  for (const rtl of [false, true]) {
    const context = await browser.newContext({ viewport: FULL });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.setContent('<html><body><h1>EFB</h1><p>Outside page</p></body></html>');
    const home = 'http://127.0.0.1:42123/index.html';
    await page.evaluate(([code, record]) => { (0, eval)(code); window.norvaneRail(record); }, [rail, {
      items: [['flight', 'Flight'], ['map', 'Map'], ['dispatch', 'Dispatch'], ['efb', 'EFB'], ['log', 'Log'],
        ['sim', 'Simulator'], ['settings', 'Settings']], home, lang: rtl ? 'ar' : 'en', rtl, unread: 0 }]);
    await page.evaluate(() => window.norvaneRailUnread(3));
    const flight = page.getByRole('link', { name: 'Flight' });
    assert.equal(await flight.getAttribute('href'), home + '#flight');
    assert.match(await page.getByRole('link', { name: /Dispatch/ }).innerText(), /^Dispatch\s*3$/);
    const box = await flight.boundingBox();
    assert.ok(rtl ? box.x > 900 : box.x < 100, 'the rail stands at the ' + (rtl ? 'right' : 'left'));
    const heading = await page.locator('h1').boundingBox();
    assert.ok(rtl ? heading.x + heading.width <= 1000 - 76 + 1 : heading.x >= 76, 'the page makes room for it');
    await page.screenshot({ path: path.join(ARTEFACTS, 'webui-efb-rail' + (rtl ? '-rtl' : '') + '.png') });
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('a redraw keeps the focused button and the typed notes', inPart('rest'), async () => {
  const page = await open('live');
  await settle(page);
  await page.getByLabel('Notes for staff (optional)').fill('Half typed');
  await page.getByRole('button', { name: 'Mute announcements' }).focus();
  await page.evaluate(() => {
    const s = window.testState();
    window.testSetState(Object.assign({}, s, { pills: Object.assign({}, s.pills, { rec: s.pills.rec + 1 }) }));
  });
  assert.ok(await headerShows(page, '1:02:06'), 'the page drew the new state');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Mute announcements');
  assert.equal(await page.getByLabel('Notes for staff (optional)').inputValue(), 'Half typed');
  await page.close();
});

test('a click holds when the state changes between the press and the release', inPart('rest'), async () => {
  const page = await open('live');
  await settle(page);
  const box = await page.getByRole('button', { name: 'Mute announcements' }).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.evaluate(() => {
    const s = window.testState();
    window.testSetState(Object.assign({}, s, { pills: Object.assign({}, s.pills, { rec: s.pills.rec + 1 }) }));
  });
  await settle(page);
  await page.mouse.up();
  await settle(page);
  assert.deepEqual(await calls(page), [['mute', true]]);
  assert.ok(await headerShows(page, '1:02:06'), 'the page drew the new state after the release');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the page runs no script it did not bring and talks to nothing but its server and https', inPart('rest'), async () => {
  const page = await open('pre');
  const asked = [];
  await page.route('http://elsewhere.example/**', (route) => {
    asked.push(route.request().url());
    return route.fulfill({ status: 200, body: 'x' });
  });
  const ran = await page.evaluate(async () => {
    const inline = document.createElement('script');
    inline.textContent = 'window.inlineRan = true';
    document.head.appendChild(inline);
    const outside = await fetch('http://elsewhere.example/x', { mode: 'no-cors' })
      .then(() => 'fetched', (e) => String(e));
    return { inline: window.inlineRan === true, outside };
  });
  assert.equal(ran.inline, false);
  assert.match(ran.outside, /TypeError/);
  assert.deepEqual(asked, []);
  assert.ok(page.errors.some((e) => /Content Security Policy/.test(e)), page.errors.join('\n'));
  await page.close();
});

test('a map file the page cannot read says so and draws no script error', inPart('rest'), async () => {
  const context = await browser.newContext({ viewport: FULL });
  const asked = [];
  await context.route('https://maps.example/**', (route) => {
    asked.push(route.request().url());
    return route.fulfill({ status: 404, body: '' });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(base + '?state=pre_map&texts=en#map');
  await page.waitForFunction(() => document.body.innerText.includes("The map can't be read right now."));
  assert.ok(asked.some((u) => u.startsWith('https://maps.example/eu.pmtiles')), 'the page asked for the map file');
  await page.screenshot({ path: path.join(ARTEFACTS, 'webui-map-unreadable.png') });
  assert.deepEqual(errors, []);
  await context.close();
});

// The state changes under the page every second (the clock, the live values, the log): a
// redraw must leave the pilot's scroll position, focus, caret and selection, an open list and an
// open NOTAM where they were.
test('scrolling, focus, caret and an open NOTAM hold while the state changes under the page', inPart('rest'), async () => {
  for (const [name, hash, target, kind] of HOLD) {
    const page = await open(name, { hash });
    await settle(page);
    const el = page.locator(target);
    if (kind === 'text') {
      await el.fill('Bird strike on climb');
      await el.evaluate((e) => { e.focus(); e.setSelectionRange(5, 11); });
    } else await el.focus();
    const opened = await page.evaluate(() => {
      const d = document.querySelector('details');
      if (d) d.open = true;
      return !!d;
    });
    const scrolled = await page.evaluate(() => {
      const main = document.getElementById('main');
      main.scrollTop = 600;
      return main.scrollTop;
    });
    assert.ok(scrolled > 150, `${name}#${hash} scrolls (${scrolled} px)`);
    await page.evaluate(() => { window.testFocused = document.activeElement; });
    for (let round = 1; round <= 4; round++) {
      await page.evaluate(changeUnder, round);
      await settle(page);
      const now = await page.evaluate(holdSeen, [target, opened]);
      assert.equal(now.drawn, 'Last contact ' + round + ' s ago', `${name}#${hash} drew round ${round}`);
      assert.equal(now.top, scrolled, `${name}#${hash} kept its scroll in round ${round}`);
      assert.ok(now.focused && now.same, `${name}#${hash} kept the focus on ${target} in round ${round}`);
      if (kind === 'text') assert.deepEqual(now.caret, [5, 11], `${name}#${hash} kept the selection`);
      assert.ok(now.open, `${name}#${hash} kept the NOTAM open`);
    }
    assert.deepEqual(page.errors, [], `${name}#${hash} had no script errors`);
    await page.close();
  }
});

// A change from the program quickens the polls on a flight's pages, where more changes follow,
// and not on the sign-in screen, where one comes only now and then.
test('a change from the program quickens the polls, except while signed out', inPart('rest'), async () => {
  for (const [name, quick] of [['signin', false], ['pre', true]]) {
    const page = await open(name);
    await page.evaluate(() => {
      const call = window.acars.call;
      window.testPolls = 0;
      window.acars.call = (what, ...args) => {
        if (what === 'state') window.testPolls += 1;
        return call(what, ...args);
      };
    });
    // Past the quick polls of the load itself.
    await page.waitForTimeout(6000);
    await page.evaluate(() => {
      const s = window.testState();
      window.testSetState(Object.assign({}, s, { log: (s.log || []).concat([['10:00:00', 'Changed']]) }));
    });
    // A quiet poll sees the change.
    await page.waitForTimeout(1700);
    const seen = await page.evaluate(() => window.testPolls);
    await page.waitForTimeout(3000);
    const polls = (await page.evaluate(() => window.testPolls)) - seen;
    if (quick) assert.ok(polls >= 5, `${name}: ${polls} polls in 3 s after a change`);
    else assert.ok(polls <= 3, `${name}: ${polls} polls in 3 s after a change`);
    assert.deepEqual(page.errors, [], `${name} had no script errors`);
    await page.close();
  }
});

// The header and the card give one verdict before a flight, even when the status board's head
// words say otherwise (as after a flight, when the board knew nothing of the aircraft's place).
test('the header and the card give one verdict before a flight', inPart('rest'), async () => {
  const OPTIONAL = { ok: false, optional: true, title: 'No flight plan yet (optional)', detail: 'Plan it in SimBrief' };
  const NOT_THERE = { ok: false, title: 'Not at EDDF yet', detail: 'Park the aircraft at the departure airport' };
  const NO_PLANE = { ok: false, title: 'No aircraft read from the simulator yet', detail: 'Load into the cockpit' };
  for (const [head, rows, words, level, card] of [
    [{ level: 'ok', words: 'All set: ready to fly' }, [NO_PLANE, NOT_THERE], 'Load into the cockpit', 'warn', 'Almost ready, Anna'],
    [{ level: 'warn', words: 'Almost ready: 1 thing to check' }, [], 'Ready to fly', 'ok', "You're all set, Anna"],
    [{ level: 'ok', words: 'All set: ready to fly' }, [OPTIONAL], 'Ready to fly', 'ok', "You're all set, Anna"],
  ]) {
    const page = await open('pre');
    await settle(page);
    await page.evaluate(([h, extra]) => {
      const s = window.testState();
      window.testSetState(Object.assign({}, s, { status_head: h, checklist: s.checklist.slice(0, 4).concat(extra),
        ready: extra.every((r) => r.ok || r.optional) }));
    }, [head, rows]);
    await settle(page);
    const shown = await page.evaluate(() => ({ words: document.querySelector('.head-status').textContent,
      level: document.querySelector('.head-status').className, hero: document.querySelector('.hero h1').textContent }));
    assert.equal(shown.words, words, `${rows.length} rows: the header`);
    assert.equal(shown.level, 'head-status ' + level);
    assert.equal(shown.hero, card, `${rows.length} rows: the card`);
    await page.close();
  }
  // The summary of the last flight, with the next booking not ready yet, says so too.
  const summary = await open('summary');
  await changeState(summary, { status_head: { level: 'ok', words: 'All set: ready to fly' },
    checklist: states.pre.checklist.slice(0, 4).concat([NO_PLANE]), ready: false });
  assert.equal(await summary.evaluate(() => document.querySelector('.head-status').textContent), 'Load into the cockpit');
  await summary.close();
});
async function changeState(page, changes) {
  await page.evaluate((c) => { window.testSetState(Object.assign({}, window.testState(), c)); }, changes);
  await settle(page);
}

// Numbers follow the page language, tabular figures stay on the numbers, and no card or line says
// what does not fit the moment.
test('numbers follow the page language and the texts fit what is shown', inPart('rest'), async () => {
  for (const [lang, fuel, nm, g] of [['en', '7,800 kg', '1,234 nm', '1.18 g'], ['de', '7.800 kg', '1.234 nm', '1,18 g'],
    ['ar', '7,800 kg', '1,234 nm', '1.18 g']]) {
    const page = await open('summary_de');
    await page.evaluate((l) => { window.testSetState(Object.assign({}, window.testState(), { lang: l })); }, lang);
    await settle(page);
    const text = await page.innerText('#main');
    for (const want of [fuel, nm, g]) assert.ok(text.includes(want), `${lang}: "${want}" in the summary`);
    assert.ok(text.includes('14 checks passed'), `${lang}: the checks stand among the numbers`);
    assert.equal(await page.locator('section.checked').count(), 0, 'no card for the checks without remarks');
    await page.close();
  }
  const summary = await open('summary');
  await settle(summary);
  assert.deepEqual(await summary.locator('section.checked li').allInnerTexts(), states.summary.summary.remarks);
  const style = await summary.evaluate(() => ({
    body: getComputedStyle(document.body).fontFeatureSettings + ' ' + getComputedStyle(document.body).fontVariantNumeric,
    rate: getComputedStyle(document.querySelector('.landing-rate')).fontVariantNumeric }));
  assert.ok(!/tnum|tabular/.test(style.body), `running text has proportional figures (${style.body})`);
  assert.equal(style.rate, 'tabular-nums');
  await summary.close();

  const LOADED = 'once your flight is loaded';
  for (const [name, says] of [['pre', false], ['none', true]]) {
    const page = await open(name, { hash: 'dispatch' });
    await settle(page);
    assert.equal((await page.innerText('#main')).includes(LOADED), says, `${name}: the dispatch hint`);
    await page.close();
  }
  const map = await open('airline_live', { hash: 'map' });
  await settle(map);
  await map.getByRole('button', { name: 'Live' }).click();
  await settle(map);
  const wrap = await map.innerText('.map-wrap');
  assert.ok(wrap.includes('NVA77K') && !/airport map/i.test(wrap), `the live tab speaks of flights: ${wrap}`);
  await map.close();
});
