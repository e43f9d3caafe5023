// The toolbar panel page in Debian's chromium, against the program's real panel server
// (tools/panel_host) and the package files it wrote, with the simulator's page environment
// stood in by sim_env.js. The page's origin is the simulator's: its requests reach the server
// with the coui origin the simulator's browser sends.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const HOST = process.env.PANEL_HOST;
const ARTEFACTS = process.env.ACARS_ARTEFACTS || os.tmpdir();
const SIM = 'http://sim.test';
const PAGE = SIM + '/html_ui/InGamePanels/NorvaneAcars/NorvaneAcars.html';
const COUI = 'coui://html_ui';
// The simulator's panel frame: a dark window filling the panel.
const SIM_CSS = 'body { margin: 0; font-family: sans-serif; background: #000; }\n' +
  'ingame-ui { display: block; height: 100vh; background: #161e2b; }\n';

const FLYING = {
  state: 'flying', acars: '1.0', flight: 'NVA123', departure: 'EDDF', arrival: 'LOWW',
  phase: 'Cruise', block_seconds: 3725, checks: 0, altitude_ft: 35012, flight_level: 350,
  groundspeed_kt: 452,
  remarks: [
    { at: '10:02', kind: 'check', text: 'Taxi speed 32 kt' },
    { at: '10:40', kind: 'warning', text: '<b>Overspeed</b>' },
  ],
};

const EFB = {
  state: 'ok', booking_id: 4711,
  plan: {
    flight: 'NVA123', callsign: 'NVA12X', departure: 'EDDF', departure_name: 'Frankfurt',
    arrival: 'LOWW', arrival_name: 'Vienna', alternate: 'LOWL', aircraft: 'A320 D-AINA',
    route: 'ANEKI Y163 NATOR', cruise_ft: 5000, block_fuel_kg: 5000, block_fuel_lb: 11024,
    weight_unit: 'lb', enroute_minutes: 62, distance_nm: 389,
  },
  checklist: {
    state: 'ok', title: 'A320 normal', type: 'A320', done: 0, total: 2, filed: false,
    finish_until: '',
    phases: [
      { key: 'before_start', title: 'Before start', open: true, done: false, items: [
        { key: 'beacon:1', c: 'Beacon', r: 'ON', auto: '', ticked: false },
      ] },
      { key: 'parking', title: 'Parking', open: false, done: false, items: [
        { key: 'brakes:1', c: 'Parking brake', r: 'SET', auto: 'set by the aircraft', ticked: false },
      ] },
    ],
  },
  messages: [
    { kind: 'datalink', from: '', text: 'CLEARED TO LOWW', at: '2026-12-16T10:05:00Z' },
  ],
};

class Host {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'panel-page-'));
    this.proc = spawn(HOST, ['--out', this.dir], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.ticks = [];
    this.waiters = [];
    const lines = readline.createInterface({ input: this.proc.stdout });
    this.ready = new Promise((resolve, reject) => {
      this.proc.on('exit', (code) => reject(new Error('panel_host ended with ' + code)));
      lines.on('line', (line) => {
        if (line.startsWith('tick ')) {
          this.ticks.push(JSON.parse(line.slice(5)));
          this.waiters.splice(0).forEach((w) => w());
        } else if (line.startsWith('{')) {
          this.port = JSON.parse(line).port;
          resolve();
        }
      });
    });
  }
  send(line) { this.proc.stdin.write(line + '\n'); }
  file(rel) { return fs.readFileSync(path.join(this.dir, rel)); }
  async tick(count) {
    while (this.ticks.length < count) await new Promise((r) => this.waiters.push(r));
  }
  stop() {
    this.proc.stdin.end();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

let host;
let browser;
let context;
// Every request the page sent to the feed: method, path, content type.
let seen = [];
let feedDown = null;
// Members laid over the feed's answers: what the server adds for a language this build does not
// offer on Linux (Arabic is offered on Windows and macOS only).
let amend = null;

test.before(async () => {
  assert.ok(HOST, 'PANEL_HOST names the built tools/panel_host');
  host = new Host();
  await host.ready;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  context = await browser.newContext({ viewport: { width: 360, height: 620 } });
  await context.addInitScript({ path: path.join(__dirname, 'sim_env.js') });
  // The package as the simulator serves it; its own scripts and templates as empty stand-ins.
  await context.route(SIM + '/**', async (route) => {
    const url = new URL(route.request().url());
    const rel = url.pathname.slice(1);
    if (rel.startsWith('html_ui/')) {
      const type = rel.endsWith('.html') ? 'text/html' : rel.endsWith('.js') ?
        'text/javascript' : rel.endsWith('.css') ? 'text/css' : 'image/svg+xml';
      if (!fs.existsSync(path.join(host.dir, rel))) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ status: 200, contentType: type, body: host.file(rel) });
    }
    if (rel === 'SCSS/common.css') return route.fulfill({ status: 200, contentType: 'text/css', body: SIM_CSS });
    const type = rel.endsWith('.css') ? 'text/css' : rel.endsWith('.js') ?
      'text/javascript' : 'text/html';
    return route.fulfill({ status: 200, contentType: type, body: '' });
  });
  // The feed, reached with the simulator's origin; its answer must name that origin.
  await context.route(/^http:\/\/127\.0\.0\.1:\d+\//, async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    seen.push({ method: req.method(), path: url.pathname, type: req.headers()['content-type'] });
    if (feedDown === 'hang') return;
    if (feedDown === 'closed') return route.abort('connectionrefused');
    const answer = await route.fetch({ headers: { ...req.headers(), origin: COUI } });
    const headers = answer.headers();
    assert.equal(headers['access-control-allow-origin'], COUI);
    const fulfilled = { response: answer, headers: { ...headers, 'access-control-allow-origin': SIM } };
    if (amend) fulfilled.body = JSON.stringify({ ...JSON.parse(await answer.text()), ...amend });
    await route.fulfill(fulfilled);
  });
});

test.after(async () => {
  if (browser) await browser.close();
  if (host) host.stop();
});

async function openPanel() {
  const page = await context.newPage();
  await page.goto(PAGE);
  await page.waitForFunction(() => window.nvLoaded && window.nvAutoloaded);
  await page.evaluate(() => window.nvPanel(true));
  return page;
}

const text = (page, sel) => page.locator(sel).first().textContent();

test('the package is written for the server it runs beside', () => {
  const script = host.file('html_ui/InGamePanels/NorvaneAcars/NorvaneAcars.js').toString();
  assert.match(script, new RegExp('var FEED_PORT = ' + host.port + ';'));
  assert.equal(host.file('InGamePanels/norvane-acars-panel.spb').length, 682);
});

test('with the program closed the Flight tab says so within 3 s of an unanswered request',
  async () => {
    feedDown = 'hang';
    const page = await openPanel();
    const asked = Date.now();
    await page.locator('#nvNote', { hasText: "The Norvane app isn't running." })
      .waitFor({ timeout: 6000 });
    // Three seconds, with room for a loaded machine; the 15 s hold is far beyond it.
    assert.ok(Date.now() - asked < 5000);
    // The hanging request still blocks the next one.
    const before = seen.length;
    await page.waitForTimeout(2500);
    assert.equal(seen.length, before);
    await page.close();
    feedDown = null;
  });

test('a flying status fills the Flight tab, newest remark first, texts as plain text',
  async () => {
    host.send('status ' + JSON.stringify(FLYING));
    const page = await openPanel();
    await page.locator('#nvRoute', { hasText: 'NVA123' }).waitFor();
    assert.equal(await text(page, '#nvRoute'), 'NVA123  EDDF > LOWW');
    assert.equal(await text(page, '#nvPhase'), 'CRUISE');
    assert.equal(await text(page, '#nvBlock'), '1:02');
    assert.equal(await text(page, '#nvAltitude'), 'FL350');
    assert.equal(await text(page, '#nvSpeed'), '452 kt');
    assert.equal(await text(page, '#nvChecks'), 'none');
    assert.match(await page.getAttribute('#nvChecks', 'class'), /nv-good/);
    assert.equal(await text(page, '#nvLanding'), '-');
    const remarks = page.locator('#nvRemarks > div');
    assert.equal(await remarks.count(), 2);
    assert.equal(await remarks.nth(0).textContent(), '10:40  <b>Overspeed</b>');
    assert.match(await remarks.nth(0).getAttribute('class'), /nv-warning/);
    assert.equal(await page.locator('#nvRemarks b').count(), 0);
    assert.ok(await page.locator('#nvGrid').isVisible());
    await page.screenshot({ path: path.join(ARTEFACTS, 'panel_page_flight.png') });

    host.send('status ' + JSON.stringify({ ...FLYING, flight_level: null, checks: 2,
      block_seconds: null, landing_fpm: -143 }));
    await page.locator('#nvChecks', { hasText: '2' }).waitFor();
    assert.equal(await text(page, '#nvAltitude'), '35012 ft');
    assert.equal(await text(page, '#nvBlock'), '-');
    assert.equal(await text(page, '#nvLanding'), '-143 fpm');
    assert.match(await page.getAttribute('#nvChecks', 'class'), /nv-bad/);

    host.send('status {"state":"signed out"}');
    await page.locator('#nvNote', { hasText: 'Sign in to the Norvane app.' }).waitFor();
    assert.ok(!(await page.locator('#nvGrid').isVisible()));
    assert.equal(await text(page, '#nvRoute'), 'Norvane');
    await page.close();
  });

test('a tapped checklist item is ticked at once, posted as plain text, and settles',
  async () => {
    host.send('efb ' + JSON.stringify(EFB));
    const page = await openPanel();
    await page.click('.nv-tab[data-tab="checklist"]');
    const beacon = page.locator('.nv-item[data-key="beacon:1"]');
    await beacon.waitFor();
    assert.equal(await page.locator('#nvEfbNote').isVisible(), false);
    // A row of a closed phase does not react.
    const postsBefore = seen.filter((r) => r.method === 'POST').length;
    await page.click('.nv-item[data-key="brakes:1"]');
    assert.doesNotMatch(await page.getAttribute('.nv-item[data-key="brakes:1"]', 'class'),
      /nv-ticked/);

    await beacon.click();
    assert.match(await beacon.getAttribute('class'), /nv-ticked/);
    await host.tick(1);
    assert.deepEqual(host.ticks[0], { booking_id: 4711, keys: ['beacon:1'], ticked: true });
    const posts = seen.filter((r) => r.method === 'POST');
    assert.equal(posts.length, postsBefore + 1);
    assert.equal(posts[posts.length - 1].path, '/tick');
    assert.match(posts[posts.length - 1].type, /^text\/plain/);
    assert.equal(seen.filter((r) => r.method === 'OPTIONS').length, 0);
    // The server's view marks the phase done, which the tap alone does not.
    await page.locator('.nv-phase-head', { hasText: 'Before start  1/1  [done]' }).waitFor();
    assert.match(await page.locator('.nv-item[data-key="beacon:1"]').getAttribute('class'),
      /nv-ticked/);
    assert.equal(await text(page, '.nv-auto'), 'auto: set by the aircraft');
    await page.screenshot({ path: path.join(ARTEFACTS, 'panel_page_checklist.png') });

    await page.click('.nv-tab[data-tab="plan"]');
    await page.locator('#nvPlan .nv-row').first().waitFor();
    const rows = await page.locator('#nvPlan .nv-row').evaluateAll((all) =>
      all.map((r) => r.children[0].textContent + '=' + r.children[1].textContent));
    assert.deepEqual(rows, [
      'Flight=NVA123 (NVA12X)', 'From=EDDF Frankfurt', 'To=LOWW Vienna', 'Alternate=LOWL',
      'Aircraft=A320 D-AINA', 'Cruise=FL050', 'Block fuel=11024 lb', 'Enroute time=1:02',
      'Distance=389 nm',
    ]);
    // Kilograms alone are turned into pounds; the kilogram unit shows them as they are.
    const fuel = page.locator('#nvPlan .nv-row', { hasText: 'Block fuel' }).locator('.nv-value');
    const kgOnly = { ...EFB, plan: { ...EFB.plan, block_fuel_lb: null } };
    host.send('efb ' + JSON.stringify(kgOnly));
    await page.locator('#nvPlan .nv-value', { hasText: '11023 lb' }).waitFor({ timeout: 8000 });
    host.send('efb ' + JSON.stringify({ ...kgOnly, plan: { ...kgOnly.plan, weight_unit: 'kg' } }));
    await page.locator('#nvPlan .nv-value', { hasText: '5000 kg' }).waitFor({ timeout: 8000 });
    assert.equal(await fuel.textContent(), '5000 kg');
    await page.click('.nv-tab[data-tab="messages"]');
    await page.locator('#nvMessages .nv-from').waitFor();
    assert.equal(await text(page, '#nvMessages .nv-from'), 'Datalink  10:05Z');
    await page.close();
  });

test('two quick taps post two ticks in order, and an unchanged view keeps its pane',
  async () => {
    const view = JSON.parse(JSON.stringify(EFB));
    view.booking_id = 4712;
    view.checklist.phases[0].items.push({ key: 'lights:2', c: 'Nav lights', r: 'ON', auto: '',
      ticked: false });
    host.send('efb ' + JSON.stringify(view));
    const page = await openPanel();
    await page.click('.nv-tab[data-tab="checklist"]');
    await page.locator('.nv-item[data-key="lights:2"]').waitFor();
    const first = host.ticks.length;
    await page.click('.nv-item[data-key="beacon:1"]');
    await page.click('.nv-item[data-key="lights:2"]');
    await host.tick(first + 2);
    assert.deepEqual(host.ticks.slice(first).map((t) => [t.booking_id, t.keys, t.ticked]),
      [[4712, ['beacon:1'], true], [4712, ['lights:2'], true]]);
    await page.locator('.nv-phase-head', { hasText: 'Before start  2/2  [done]' }).waitFor();

    const efbGets = () => seen.filter((r) => r.path === '/efb').length;
    await page.evaluate(() => { document.querySelector('.nv-item').nvMark = 'kept'; });
    const before = efbGets();
    const deadline = Date.now() + 12000;
    while (efbGets() <= before) {
      assert.ok(Date.now() < deadline, 'the page asks for the EFB again');
      await page.waitForTimeout(200);
    }
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => document.querySelector('.nv-item').nvMark), 'kept');
    await page.close();
  });

test('the hidden state leaves only its line, and the panel comes back', async () => {
  host.send('status ' + JSON.stringify(FLYING));
  host.send('hotkey Ctrl+Alt+V');
  host.send('hidden on');
  const page = await openPanel();
  await page.locator('#nvHidden', { hasText: 'Norvane is hidden. Press Ctrl+Alt+V to show it.' })
    .waitFor();
  assert.ok(!(await page.locator('#nvMain').isVisible()));
  host.send('hidden off');
  await page.locator('#nvMain').waitFor({ state: 'visible' });
  assert.ok(!(await page.locator('#nvHidden').isVisible()));
  await page.close();
});

test('the words and the direction come from each answer', async () => {
  host.send('lang de');
  const page = await openPanel();
  await page.locator('.nv-tab[data-tab="checklist"]', { hasText: 'Checkliste' }).waitFor();
  assert.equal(await page.getAttribute('#nvMain', 'dir'), 'ltr');
  assert.equal(await text(page, '#nvRoute'), 'NVA123  EDDF > LOWW');
  amend = { dir: 'rtl', labels: { Checks: 'CHECKS-AR', none: 'NONE-AR' } };
  await page.waitForFunction(() => document.getElementById('nvMain').getAttribute('dir') === 'rtl');
  await page.locator('[data-word="Checks"]', { hasText: 'CHECKS-AR' }).waitFor();
  assert.equal(await text(page, '#nvChecks'), 'NONE-AR');
  assert.equal(await text(page, '.nv-tab[data-tab="checklist"]'), 'Checklist');
  assert.equal(await page.getAttribute('#nvRoute', 'dir'), 'auto');
  await page.screenshot({ path: path.join(ARTEFACTS, 'panel_page_rtl.png') });
  amend = null;
  await page.close();
  host.send('lang en');
});
