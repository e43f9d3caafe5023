// The web window's page: polls the page state through window.acars and draws it. Every text the
// page shows comes from the page texts or from the state itself; outside text goes in through
// textContent only.
'use strict';
(function () {
  // The state is asked for often while it changes or the pilot acts, seldom while nothing
  // does, and not at all while the window is hidden or minimised.
  const POLL_MS = 400;
  const QUIET_POLL_MS = 1500;
  const QUIET_AFTER_MS = 5000;
  const PAGES = ['flight', 'map', 'dispatch', 'log', 'sim', 'cockpit', 'settings'];
  const STEPS = ['Boarding', 'Taxi', 'Take-off', 'Climb', 'Cruise', 'Descent', 'Approach', 'Landed'];
  const KG_PER_LB = 0.45359237;
  const SMOOTH_FPM = 240;

  let texts = {};
  let textsVersion = null;
  let state = null;
  let drawnKey = '';
  // The state object and the rest of the key last drawn: the same object needs no key of its own.
  let drawnState = null;
  let drawnRest = '';
  let seenGoto = null;
  let seenClip = null;
  let readUnread = -1;
  let watching = false;
  // What the pilot chose on the page itself, kept across polls.
  const ui = { signWay: 'browser', serverEdit: false, pausedOk: false, copied: false,
    mapTab: 'airport', teachHelp: false };
  const drafts = {};

  // ---- texts and formatting ----
  function t(key, values) {
    let text = Object.prototype.hasOwnProperty.call(texts, key) ? texts[key] : key;
    if (values) {
      text = text.replace(/\{(\w+)\}/g, (all, name) =>
        (Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : all));
    }
    return text;
  }
  // Numbers are grouped the page language's way ("7.800" in German), always in Latin digits,
  // like the flight levels and codes around them.
  const formats = new Map();
  function numberFormat(digits) {
    const lang = (state && state.lang) || 'en';
    const key = lang + '/' + digits;
    if (!formats.has(key)) {
      const opts = { numberingSystem: 'latn', minimumFractionDigits: digits, maximumFractionDigits: digits || 3 };
      let f;
      try { f = new Intl.NumberFormat(lang, opts); } catch (e) { f = new Intl.NumberFormat('en', opts); }
      formats.set(key, f);
    }
    return formats.get(key);
  }
  function num(value, digits) {
    if (typeof value !== 'number' || !isFinite(value)) return '–';
    return numberFormat(digits || 0).format(value).replace(/^-/, '\u2212');
  }
  function known(value) { return typeof value === 'number' && isFinite(value); }
  function duration(minutes) {
    const m = Math.max(0, Math.round(minutes));
    if (m < 60) return t('{minutes} min', { minutes: m });
    return t('{hours} h {minutes} m', { hours: Math.floor(m / 60), minutes: m % 60 });
  }
  function clock(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    const pad = (n) => String(n).padStart(2, '0');
    return Math.floor(s / 3600) + ':' + pad(Math.floor(s / 60) % 60) + ':' + pad(s % 60);
  }
  function mass(kg) {
    if (!known(kg)) return '–';
    return state.weight_unit === 'lb' ? num(Math.round(kg / KG_PER_LB)) + ' lb' : num(kg) + ' kg';
  }
  function firstName(name) { return String(name || '').trim().split(/\s+/)[0] || ''; }

  // ---- the bridge ----
  function call(name, ...args) {
    if (!window.acars) return Promise.resolve(null);
    return window.acars.call(name, ...args).catch(() => null).then((answer) => {
      lively();
      poll();
      return answer;
    });
  }

  // ---- DOM building ----
  function h(tag, props, ...children) {
    const el = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') el.className = value;
      else if (key === 'text') el.textContent = value;
      // As a property, so that a redraw can hand the fresh handler to the element it keeps.
      else if (key.startsWith('on')) el[key] = value;
      else if (key === 'value') el.value = value;
      else if (key === 'checked' || key === 'disabled' || key === 'selected') el[key] = true;
      else el.setAttribute(key, value === true ? '' : value);
    }
    add(el, children);
    return el;
  }
  function add(el, children) {
    for (const child of children) {
      if (child === undefined || child === null || child === false || child === '') continue;
      if (Array.isArray(child)) add(el, child);
      else if (child instanceof Node) el.appendChild(child);
      else el.appendChild(document.createTextNode(String(child)));
    }
  }
  const SVG = 'http://www.w3.org/2000/svg';
  function svg(tag, attrs, ...children) {
    const el = document.createElementNS(SVG, tag);
    for (const [key, value] of Object.entries(attrs || {})) el.setAttribute(key, value);
    for (const child of children) if (child) el.appendChild(child);
    return el;
  }
  const ICONS = {
    flight: 'M21 16v-2l-8-5V3.5a1.5 1.5 0 0 0-3 0V9l-8 5v2l8-2.5V19l-2 1.5V22l3.5-1 3.5 1v-1.5L13 19v-5.5z',
    map: 'M9 3 3 5v16l6-2 6 2 6-2V3l-6 2zm0 2.2 6 2v11.6l-6-2z',
    dispatch: 'M4 4h16v11H7l-3 3zm3 4v2h10V8zm0 3v2h7v-2z',
    efb: 'M6 2h12a2 2 0 0 1 2 2v16a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2zm1 3v13h10V5z',
    log: 'M5 3h11l3 3v15H5zm3 6v2h8V9zm0 4v2h8v-2zm0 4v2h5v-2z',
    sim: 'M3 5h18v11H3zm2 2v7h14V7zm3 11h8v2H8z',
    cockpit: 'M8 4a3 3 0 1 1 0 6 3 3 0 0 1 0-6zm8 0a3 3 0 1 1 0 6 3 3 0 0 1 0-6zM2 19c0-3 3-5 6-5s6 2 6 5zm12 0c0-2-1-3.5-2-4.5 1-.3 2-.5 4-.5 3 0 6 2 6 5z',
    settings: 'M12 8a4 4 0 1 1 0 8 4 4 0 0 1 0-8zm8.5 5.5-2 .4-.6 1.4 1.1 1.7-1.5 1.5-1.7-1.1-1.4.6-.4 2h-2l-.4-2-1.4-.6-1.7 1.1-1.5-1.5 1.1-1.7-.6-1.4-2-.4v-2l2-.4.6-1.4-1.1-1.7 1.5-1.5 1.7 1.1 1.4-.6.4-2h2l.4 2 1.4.6 1.7-1.1 1.5 1.5-1.1 1.7.6 1.4 2 .4z',
    compact: 'M4 14h16v5H4zm0-9h16v2H4z',
    check: 'M9 16.2 4.8 12l-1.4 1.4L9 19 21 7l-1.4-1.4z',
    cross: 'M18.3 5.7 12 12l6.3 6.3-1.4 1.4L10.6 13.4 4.3 19.7 2.9 18.3 9.2 12 2.9 5.7 4.3 4.3l6.3 6.3 6.3-6.3z',
    dot: 'M12 8a4 4 0 1 1 0 8 4 4 0 0 1 0-8z',
  };
  function icon(name, cls) {
    return svg('svg', { viewBox: '0 0 24 24', class: 'icon ' + (cls || ''), 'aria-hidden': 'true',
      focusable: 'false' }, svg('path', { d: ICONS[name] }));
  }
  function button(label, action, opts) {
    const o = opts || {};
    return h('button', { type: 'button', class: 'btn ' + (o.style || 'ghost') + (o.cls ? ' ' + o.cls : ''),
      disabled: o.disabled, 'data-key': label, 'aria-pressed': o.pressed, title: o.title,
      onclick: (e) => { e.preventDefault(); action(); } }, o.icon ? icon(o.icon) : null, label);
  }
  function link(label, action) {
    return h('button', { type: 'button', class: 'link', onclick: (e) => { e.preventDefault(); action(); } },
      label);
  }
  function card(cls, ...children) { return h('section', { class: 'card ' + (cls || '') }, ...children); }
  function heading(text, level) { return h('h' + (level || 2), { class: 'heading' }, text); }
  function stat(label, value, sub) {
    return h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, label),
      h('div', { class: 'stat-value' }, h('bdi', {}, value)), sub ? h('div', { class: 'stat-sub' }, sub) : null);
  }
  function lamp(level) { return h('span', { class: 'lamp ' + (level || 'idle'), 'aria-hidden': 'true' }); }
  function textarea(id, label, opts) {
    const o = opts || {};
    const value = Object.prototype.hasOwnProperty.call(drafts, id) ? drafts[id] : (o.value || '');
    return h('label', { class: 'field' }, h('span', { class: 'field-label' }, label),
      h('textarea', { id, rows: o.rows || 3, maxlength: o.max, placeholder: o.placeholder,
        value, oninput: (e) => { drafts[id] = e.target.value; },
        onchange: o.onchange ? (e) => o.onchange(e.target.value) : null }));
  }
  function input(id, label, opts) {
    const o = opts || {};
    const value = Object.prototype.hasOwnProperty.call(drafts, id) ? drafts[id] : (o.value || '');
    return h('label', { class: 'field' }, h('span', { class: 'field-label' }, label),
      h('input', { id, type: o.type || 'text', value, autocomplete: o.autocomplete || 'off',
        spellcheck: 'false', dir: o.dir, maxlength: o.max, oninput: (e) => { drafts[id] = e.target.value; },
        onkeydown: o.enter ? (e) => { if (e.key === 'Enter') { e.preventDefault(); o.enter(); } } : null }));
  }
  function draft(id) { return drafts[id] || ''; }
  function toggle(id, label, on, action, note) {
    return h('label', { class: 'toggle' },
      h('input', { type: 'checkbox', role: 'switch', id, checked: !!on,
        onchange: (e) => action(e.target.checked) }),
      h('span', { class: 'toggle-track', 'aria-hidden': 'true' }),
      h('span', { class: 'toggle-text' }, h('span', {}, label),
        note ? h('span', { class: 'toggle-note' }, note) : null));
  }
  function select(id, label, choices, current, action) {
    return h('label', { class: 'field' }, h('span', { class: 'field-label' }, label),
      h('select', { id, onchange: (e) => action(e.target.value) },
        choices.map((c) => h('option', { value: c.value, selected: c.value === current }, c.label))));
  }
  function segmented(label, choices, current, action) {
    return h('div', { class: 'field', role: 'group', 'aria-label': label },
      h('span', { class: 'field-label', 'aria-hidden': 'true' }, label),
      h('div', { class: 'segmented' }, choices.map((c) =>
        button(c.label, () => action(c.value), { pressed: c.value === current ? 'true' : 'false',
          style: c.value === current ? 'seg on' : 'seg' }))));
  }

  // ---- the page around the screens ----
  function currentPage() {
    const name = location.hash.replace(/^#/, '');
    if (name === 'cockpit' && !state.cockpit) return 'flight';
    return PAGES.includes(name) ? name : 'flight';
  }
  function go(page) {
    if (location.hash !== '#' + page) location.hash = page;
    else draw(true);
  }

  // The one verdict while a booking waits to be flown (before a flight and on the summary of the
  // last one), for the header, the compact line and the card alike: the checklist, which holds
  // every row the status board holds and more. Ready when no row that counts is unmet; otherwise
  // the first unmet row says what to do.
  function verdict() {
    const head = state.status_head || {};
    if (state.tracking || !state.booking || (state.screen !== 'pre' && state.screen !== 'summary')) {
      return { level: head.level, words: head.words, ready: !!state.ready };
    }
    const todo = (state.checklist || []).find((r) => !r.ok && !r.optional);
    if (!todo) return { level: 'ok', words: t('Ready to fly'), ready: true };
    return { level: 'warn', words: todo.detail || todo.title, ready: false };
  }

  function header() {
    const head = verdict();
    const pills = state.pills || {};
    const pill = (p, key) => p ? h('span', { class: 'pill ' + (p.level || 'idle'), title: p.tip || null,
      'data-pill': key }, lamp(p.level), p.text) : null;
    const rec = known(pills.rec) ? h('span', { class: 'pill rec', 'data-pill': 'rec' },
      h('span', { class: 'rec-dot', 'aria-hidden': 'true' }), t('Recording'),
      h('span', { class: 'mono' }, clock(pills.rec))) : null;
    return h('header', { class: 'top' },
      h('div', { class: 'brand', 'aria-hidden': 'true' }, h('span', { class: 'brand-mark' })),
      h('div', { class: 'head-status ' + (head.level || 'idle'), role: 'status' }, lamp(head.level),
        h('span', {}, head.words || '')),
      h('div', { class: 'pills' }, pill(pills.sim, 'sim'), pill(pills.crew, 'crew'), rec),
      button(t('Compact view'), () => call('compact', true), { icon: 'compact', style: 'ghost icon-only',
        title: t('Compact view'), cls: 'compact-btn' }));
  }

  function nav(page) {
    const items = [['flight', 'Flight'], ['map', 'Map'], ['dispatch', 'Dispatch']];
    const out = items.map(([name, label]) => navItem(name, t(label), page,
      name === 'dispatch' && state.unread > 0 ? state.unread : 0));
    if (state.efb) {
      out.push(h('button', { type: 'button', class: 'nav-item', disabled: state.efb_busy,
        'aria-busy': state.efb_busy ? 'true' : null, onclick: () => call('open_efb') },
      icon('efb'), h('span', { class: 'nav-label' }, state.efb_busy ? t('Opening…') : t('EFB'))));
    }
    out.push(navItem('log', t('Log'), page, 0), navItem('sim', t('Simulator'), page, 0));
    if (state.cockpit) out.push(navItem('cockpit', t('Cockpit'), page, 0));
    out.push(navItem('settings', t('Settings'), page, 0));
    return h('nav', { class: 'rail' }, out);
  }
  function navItem(name, label, page, badge) {
    return h('a', { href: '#' + name, class: 'nav-item' + (name === page ? ' on' : ''),
      'aria-current': name === page ? 'page' : null },
    icon(name), h('span', { class: 'nav-label' }, label),
    badge ? h('span', { class: 'badge', title: t('{n} new', { n: badge }) }, String(badge)) : null);
  }

  function banners() {
    const out = [];
    const up = state.update;
    if (up) {
      out.push(h('div', { class: 'banner info', role: 'status' }, h('span', {}, up.text),
        up.button ? button(up.button, () => call('update_now'), { style: 'primary', disabled: up.busy }) : null));
    }
    const store = state.store_update;
    if (store) {
      out.push(h('div', { class: 'banner info', role: 'status' }, h('span', {}, store.text),
        button(store.button, () => call('open_store_update'), { style: 'primary' }),
        button(t('Not now'), () => call('dismiss_store_update'))));
    }
    return out;
  }

  function promptDialog() {
    const p = state.prompt;
    if (!p) return null;
    const fieldId = 'prompt-' + p.id;
    const paragraphs = String(p.text || '').split(/\n\s*\n/);
    return h('div', { class: 'scrim' },
      h('div', { class: 'dialog', role: 'dialog', 'aria-modal': 'true',
        'aria-labelledby': p.title ? 'prompt-title' : null, 'aria-describedby': 'prompt-text' },
      p.title ? h('h2', { id: 'prompt-title', class: 'heading' }, p.title) : null,
      h('div', { id: 'prompt-text', class: 'dialog-text' }, paragraphs.map((para) => h('p', {}, para))),
      p.field ? textarea(fieldId, p.field.label, { value: p.field.value, max: p.field.max, rows: 4 }) : null,
      h('div', { class: 'dialog-buttons' }, (p.buttons || []).map((b) => button(b.label, () => {
        const value = p.field ? (Object.prototype.hasOwnProperty.call(drafts, fieldId) ?
          drafts[fieldId] : (p.field.value || '')) : '';
        delete drafts[fieldId];
        call('answer', p.id, b.id, value);
      }, { style: b.style || 'ghost' })))));
  }

  // ---- sign-in and loading ----
  function signinScreen() {
    const sign = state.sign || {};
    const side = h('div', { class: 'welcome' },
      h('div', { class: 'brand-mark big', 'aria-hidden': 'true' }),
      h('h1', { class: 'display' }, t('Welcome to Norvane')),
      h('p', { class: 'lead' }, t('Your flights, tracked and reported for you.')),
      h('ul', { class: 'perks' }, ['One sign-in for every airline you fly for',
        'Take-off, landing and report filled in by themselves',
        'Works offline: nothing is lost if the internet drops'].map((k) =>
        h('li', {}, icon('check', 'ok'), t(k)))));
    let form;
    if (sign.stage === 'waiting') {
      form = [h('h2', { class: 'heading' }, t('Sign in with your browser')),
        h('p', {}, t('We opened {site} in your browser.', { site: hostOf(sign.verify_url || sign.url) })),
        h('p', { class: 'muted' }, t('Check that it shows this code:')),
        h('div', { class: 'sign-code mono', dir: 'ltr' }, sign.code),
        button(ui.copied ? t('Code copied') : t('Copy the code'), () => copy(sign.code), {}),
        h('p', {}, t("Press Allow. You'll come back here signed in.")),
        h('p', { class: 'waiting', role: 'status' }, h('span', { class: 'spinner', 'aria-hidden': 'true' }),
          t('Waiting for you to press Allow…')),
        h('p', { class: 'muted small' }, link(t("Browser didn't open? Go to {url}", { url: sign.verify_url }),
          () => call('open_verify'))),
        button(t('Cancel'), () => call('cancel_browser_sign_in'))];
    } else if (ui.signWay === 'email') {
      const go = () => call('sign_in', draft('email').trim(), draft('password'), draft('twostep'));
      form = [h('h2', { class: 'heading' }, t('Sign in')),
        input('email', t('Email'), { type: 'email', autocomplete: 'username', dir: 'ltr' }),
        input('password', t('Password'), { type: 'password', autocomplete: 'current-password', dir: 'ltr',
          enter: go }),
        sign.need_code ? input('twostep', t('Two-step code (from your authenticator app)'),
          { autocomplete: 'one-time-code', dir: 'ltr', enter: go }) : null,
        button(sign.busy ? t('Sending…') : t('Sign in'), go, { style: 'primary wide', disabled: sign.busy }),
        link(t('Use your browser instead'), () => { ui.signWay = 'browser'; draw(true); })];
    } else if (ui.signWay === 'code') {
      const go = () => call('code_sign_in', draft('webcode'));
      form = [h('h2', { class: 'heading' }, t('Use a code from the website')),
        h('p', { class: 'muted' }, t('On the website, open your Profile, press “Sign in a phone or ACARS”, then “Show a sign-in code”. Type the code here.')),
        input('webcode', t('Code from the website'), { dir: 'ltr', enter: go }),
        button(sign.busy ? t('Sending…') : t('Sign in'), go, { style: 'primary wide', disabled: sign.busy }),
        link(t('Use your browser instead'), () => { ui.signWay = 'browser'; draw(true); })];
    } else {
      const opening = sign.stage === 'opening';
      form = [h('h2', { class: 'heading' }, t('Sign in')),
        button(opening ? t('Opening your browser...') : t('Sign in with your browser'),
          () => call('browser_sign_in'), { style: 'primary wide', disabled: opening }),
        h('p', { class: 'muted small' }, t('Opens the crew centre website. Type the code shown here, then press Allow.')),
        h('div', { class: 'alt-ways' },
          link(t('Use email and password instead'), () => { ui.signWay = 'email'; draw(true); }),
          link(t('Use a code from the website'), () => { ui.signWay = 'code'; draw(true); }))];
    }
    const server = ui.serverEdit ?
      h('div', { class: 'server-edit' }, input('server', t('Crew centre address:'),
        { value: sign.url, dir: 'ltr', enter: () => { call('set_server', draft('server')); ui.serverEdit = false; } }),
      button(t('OK'), () => { call('set_server', draft('server')); ui.serverEdit = false; }, { style: 'primary' }),
      button(t('Cancel'), () => { ui.serverEdit = false; delete drafts.server; draw(true); })) :
      h('p', { class: 'server muted small' }, h('span', { dir: 'auto' }, t('Server: {url}', { url: sign.url })),
        ' ', link(t('Change'), () => { ui.serverEdit = true; draw(true); }));
    return h('main', { class: 'signin', id: 'main' }, side,
      card('sign-card', form,
        sign.note ? h('p', { class: 'note', role: 'status' }, sign.note) : null,
        sign.error ? h('p', { class: 'error', role: 'alert' }, sign.error) : null, server));
  }
  function hostOf(url) {
    try { return new URL(url).host; } catch (e) { return String(url || ''); }
  }
  function copy(text) {
    const done = () => { ui.copied = true; draw(true); };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(done, done);
    } else done();
  }

  function loadingScreen() {
    return h('main', { class: 'loading', id: 'main' },
      h('div', { class: 'spinner big', 'aria-hidden': 'true' }),
      h('h1', { class: 'display small', role: 'status' }, t('Loading your flight…')));
  }

  // ---- the flight page by screen ----
  function flightPage() {
    switch (state.screen) {
      case 'live': return liveScreen();
      case 'summary': return summaryScreen();
      case 'pre': return preScreen();
      default: return noneScreen();
    }
  }

  function routeBlock(dep, arr, progress) {
    const pct = known(progress) ? Math.round(progress * 1000) / 10 : null;
    return h('div', { class: 'route' },
      h('div', { class: 'apt' }, h('div', { class: 'icao' }, dep.icao || '····'),
        h('div', { class: 'apt-name' }, dep.name || '')),
      h('div', { class: 'track', 'aria-hidden': 'true', 'data-progress': pct !== null ? String(pct) : null },
        h('div', { class: 'track-line' }, pct !== null ? h('div', { class: 'track-done' }) : null),
        h('div', { class: 'track-plane' + (pct !== null ? ' moving' : '') }, icon('flight'))),
      h('div', { class: 'apt end' }, h('div', { class: 'icao' }, arr.icao || '····'),
        h('div', { class: 'apt-name' }, arr.name || '')));
  }

  function preScreen() {
    const b = state.booking || {};
    const name = firstName(state.me && state.me.name);
    const ready = verdict().ready;
    const rows = state.checklist || [];
    const fuel = state.weight_unit === 'lb' ? b.block_fuel_lb : b.block_fuel_kg;
    return h('div', { class: 'stack' },
      h('div', { class: 'hero ' + (ready ? 'ready' : 'almost') },
        h('div', {}, h('div', { class: 'eyebrow' }, ready ? t('Ready to fly') : t('Flight loaded from your booking')),
          h('h1', { class: 'display' }, ready ? t("You're all set, {name}", { name }) :
            t('Almost ready, {name}', { name })),
          h('p', { class: 'muted' }, t('Press Start at the gate, before you push back.'))),
        h('div', { class: 'hero-action' },
          button(t('Start flight'), () => call('start'), { style: 'go big', disabled: state.starting,
            icon: 'flight' }),
          h('p', { class: 'small muted' }, t('Recording starts now. Take-off, landing and your report are filled in for you.')))),
      state.booking_refused ? refusedCard() : null,
      b.captain ? h('div', { class: 'banner info' }, t("You're the co-pilot. The cabin sounds play from your simulator; {captain}'s ACARS records the flight and files the PIREP, and your copy comes with it.", { captain: b.captain })) : null,
      h('div', { class: 'grid two' },
        card('booking',
          h('div', { class: 'card-head' }, h('span', { class: 'flightno' }, b.flight || ''),
            h('span', { class: 'muted' }, b.airline || '')),
          routeBlock(b.dep || {}, b.arr || {}, null),
          h('div', { class: 'stats' },
            stat(t('Block time'), known(b.block_minutes) ? duration(b.block_minutes) : '–'),
            stat(t('Distance'), known(b.distance_nm) ? t('{n} nm', { n: num(b.distance_nm) }) : '–'),
            stat(t('Cruise'), known(b.cruise_fl) ? 'FL' + b.cruise_fl : '–'),
            stat(t('Planned fuel'), known(fuel) ? num(fuel) + ' ' + state.weight_unit : '–'),
            stat(t('Aircraft'), [b.type, b.reg].filter(Boolean).join(' ') || '–'),
            stat(t('Pilot ID'), b.pilot_id || '–')),
          nextDeparture(b.next),
          b.route ? h('p', { class: 'route-text mono' }, h('bdi', { dir: 'ltr' }, b.route)) : null),
        card('checklist', heading(t('Status')),
          h('ul', { class: 'checks' }, rows.map((r) => h('li', { class: r.ok ? 'ok' : (r.optional ? 'optional' : 'todo') },
            h('span', { class: 'check-mark', 'aria-hidden': 'true' }, icon(r.ok ? 'check' : (r.optional ? 'dot' : 'cross'))),
            h('span', { class: 'check-text' }, h('span', { class: 'check-title' }, r.title),
              r.detail ? h('span', { class: 'check-detail' }, r.detail) : null)))))),
      lastDispatch(),
      bookingsCard(),
      notamsCard(b.notams || []),
      inviteCard(b),
      outboxCard());
  }

  function nextDeparture(next) {
    if (!next) return null;
    let line;
    if (next.state === 'now') line = t('Departure time is now');
    else if (next.state === 'ahead') line = t('Departs in {time}', { time: duration(next.minutes) });
    else if (next.state === 'late') line = t('Planned departure was {time} ago', { time: duration(next.minutes) });
    else line = t("No set departure time: fly when you're ready.");
    return h('div', { class: 'next ' + next.state }, h('div', { class: 'stat-label' }, t('Next flight')),
      h('div', { class: 'next-line' }, h('bdi', {}, line)),
      next.local ? h('div', { class: 'muted small' }, h('bdi', {}, t('{local} your time · {utc} UTC',
        { local: next.local, utc: next.utc }))) : null);
  }

  function refusedCard() {
    return card('refused warn', heading(t("You can't start a flight yet")),
      h('p', {}, state.booking_refused), button(t('Open it on the crew centre'), () => call('open_refused_link')));
  }

  function lastDispatch() {
    const m = state.last_dispatch;
    if (!m) return null;
    return card('dispatch-last', h('div', { class: 'eyebrow' }, t('Dispatch says')),
      h('p', { class: 'dispatch-text' }, m.text), h('div', { class: 'muted small' },
        [m.from, m.at].filter(Boolean).join(' · ')),
      link(t('Dispatch'), () => go('dispatch')));
  }

  function bookingsCard() {
    const list = state.bookings || [];
    if (list.length < 2) return null;
    const current = state.booking && state.booking.id;
    return card('bookings', heading(t('Your bookings')),
      h('ul', { class: 'pick' }, list.map((b) => h('li', {},
        button(b.label, () => call('pick_booking', b.id), { style: b.id === current ? 'seg on' : 'seg',
          pressed: b.id === current ? 'true' : 'false' })))));
  }

  function notamsCard(notams) {
    if (!notams.length) return null;
    const kinds = { closed: 'Closure', caution: 'Caution', info: 'Information' };
    return card('notams', heading(t('NOTAMs')), h('ul', { class: 'notams' }, notams.map((n) =>
      h('li', { class: 'notam ' + n.kind }, h('details', {},
        h('summary', {}, h('span', { class: 'tag ' + n.kind }, t(kinds[n.kind] || 'Information')),
          h('span', { class: 'mono' }, n.icao), h('span', { class: 'muted' }, n.role),
          n.source === 'norvane' ? h('span', { class: 'tag brand' }, t('Norvane NOTAM')) : null,
          h('span', { class: 'notam-title' }, n.title)),
        h('p', { class: 'notam-text' }, n.text),
        n.from || n.to ? h('p', { class: 'muted small mono', dir: 'ltr' }, [n.from, n.to].filter(Boolean).join(' – ')) : null)))));
  }

  function inviteCard(b) {
    if (state.tracking) return null;
    if (b.invite) {
      return card('invite', heading(t('Shared cockpit')),
        h('p', {}, t('Waiting for {name} to accept.', { name: b.invite.pending || '' })),
        button(t('Cancel the invite'), () => call('cockpit_cancel_invite')));
    }
    return card('invite', heading(t('Shared cockpit')),
      h('p', { class: 'muted' }, t('Fly this flight with a co-pilot: both simulators fly as one aircraft.')),
      h('div', { class: 'row' }, button(t('Invite a pilot'), () => call('cockpit_invite_pilot')),
        button(t('Share a code'), () => call('cockpit_share_code'))));
  }

  function outboxCard() {
    const ob = state.outbox || {};
    if (!ob.lines || !ob.lines.length) return null;
    return card('outbox' + (ob.failed ? ' warn' : ''), heading(t('Saved on this computer')),
      h('ul', { class: 'plain' }, ob.lines.map((l) => h('li', {}, l))),
      h('div', { class: 'row' }, button(t('Send now'), () => call('refresh')),
        ob.unreadable > 0 ? button(t("Remove PIREPs that can't be opened"), () => call('discard_unreadable'),
          { style: 'danger' }) : null));
  }

  function noneScreen() {
    return h('div', { class: 'stack' },
      state.booking_refused ? refusedCard() : null,
      questionsCard(),
      h('div', { class: 'hero empty' },
        h('div', {}, h('div', { class: 'eyebrow' }, t('Nothing booked')),
          h('h1', { class: 'display' }, t('Book a flight to get going')),
          h('p', { class: 'muted' }, t('Pick a flight on the crew centre. It shows up here by itself, no need to restart.')),
          h('div', { class: 'row' }, button(t('Open the booking page'), () => call('open_booking_page'), { style: 'primary' }),
            button(state.loading ? t('Checking…') : t('Check now'), () => call('refresh'), { disabled: state.loading })),
          h('p', { class: 'small muted waiting' }, h('span', { class: 'pulse', 'aria-hidden': 'true' }),
            t('Looking for a new booking every minute')))),
      bookingsCard(),
      card('invite', heading(t('Shared cockpit')), button(t('Flying as co-pilot? Join with a code'),
        () => call('cockpit_join_code'))),
      outboxCard());
  }

  function questionsCard() {
    const qs = state.questions || [];
    if (!qs.length) return null;
    return card('questions warn', heading(t('Staff have a question for you')), qs.map((q) => {
      const id = 'answer-' + q.id;
      const sending = state.question_sending === q.id;
      return h('div', { class: 'question' },
        h('div', { class: 'card-head' }, h('span', { class: 'flightno' }, t('PIREP {flight}', { flight: q.flight })),
          h('span', { class: 'muted' }, [q.airline, q.route].filter(Boolean).join(' · '))),
        h('p', { class: 'question-text' }, q.question),
        h('p', { class: 'muted small' }, q.blocks ? t('Answer it here to fly again.') :
          t('Answer it here; staff decide your PIREP after.')),
        textarea(id, t('Your answer…'), { max: 2000 }),
        h('div', { class: 'row' }, button(sending ? t('Sending…') : t('Send'), () => {
          call('answer_question', q.id, draft(id));
        }, { style: 'primary', disabled: sending }),
        button(t('Open it on the crew centre'), () => call('open_question', q.id))));
    }));
  }

  function liveScreen() {
    const f = state.flight || {};
    const b = state.booking || {};
    const live = f.live;
    const out = [];
    if (f.paused && !ui.pausedOk) {
      out.push(h('div', { class: 'banner warn', role: 'status' }, h('strong', {}, t('Simulator paused.')),
        h('span', {}, t('Recording waits and picks up when you un-pause.')),
        button(t('Got it'), () => { ui.pausedOk = true; draw(true); })));
    }
    if (!f.paused) ui.pausedOk = false;
    if (f.sim_words) out.push(h('div', { class: 'banner ' + f.sim_level, role: 'alert' }, f.sim_words));
    if (f.away) {
      out.push(h('div', { class: 'banner warn', role: 'alert' }, h('strong', {}, t('Not your arrival')),
        h('span', {}, f.away)));
    }
    out.push(h('div', { class: 'live-head' },
      h('div', {}, h('div', { class: 'eyebrow' }, h('span', { class: 'flightno' }, b.flight || ''), ' ', t('In flight')),
        h('h1', { class: 'display phase' }, f.phase_label || t('Waiting for the simulator…'))),
      h('div', { class: 'live-times' },
        stat(t('Flown for'), clock(f.elapsed || 0)),
        stat(t('To go'), known(f.togo_nm) ? t('{n} nm', { n: num(f.togo_nm) }) : '–'))));
    out.push(phaseStrip(f.step));
    out.push(routeBlock(b.dep || {}, b.arr || {}, f.progress));
    out.push(h('div', { class: 'tiles' }, liveTiles(live, f)));
    out.push(h('div', { class: 'grid two' }, profileCard(f, b), finishCard(f)));
    if (f.weather_note) {
      out.push(card('weather', h('div', { class: 'eyebrow' }, t('New arrival weather')),
        h('p', { class: 'mono', dir: 'ltr' }, f.weather_note)));
    }
    out.push(lastDispatch());
    return h('div', { class: 'stack' }, out);
  }

  function phaseStrip(step) {
    return h('ol', { class: 'phases', 'aria-label': t('Flight phase') }, STEPS.map((label, i) =>
      h('li', { class: i < step ? 'done' : (i === step ? 'now' : ''), 'aria-current': i === step ? 'step' : null },
        h('span', { class: 'phase-dot', 'aria-hidden': 'true' }), h('span', { class: 'phase-name' }, t(label)))));
  }

  function liveTiles(live, f) {
    if (!live) {
      return [h('div', { class: 'tile wide muted', role: 'status' }, h('span', { class: 'spinner', 'aria-hidden': 'true' }),
        t('Waiting for the simulator…'))];
    }
    const vs = live.vs || 0;
    const trend = live.on_ground ? t('On the ground') : (vs > 0 ? t('climbing') : (vs < 0 ? t('descending') : t('level')));
    return [
      tile(t('Altitude'), known(live.fl) ? 'FL' + live.fl : num(live.alt), known(live.fl) ? '' : 'ft',
        known(live.fl) ? t('True {feet} ft', { feet: num(live.alt) }) : trend),
      tile(t('Ground speed'), num(live.gs), 'kt', known(live.ias) ? t('IAS {speed} kt', { speed: num(live.ias) }) : ''),
      tile(t('Vertical speed'), (vs > 0 ? '+' : '') + num(vs), 'fpm', trend, vs > 0 ? 'up' : (vs < 0 ? 'down' : '')),
      tile(t('Fuel'), mass(live.fuel).split(' ')[0], state.weight_unit,
        known(f.fuel_used) ? t('Used {mass}', { mass: mass(f.fuel_used) }) : ''),
    ];
  }
  function tile(label, value, unit, sub, cls) {
    return h('div', { class: 'tile ' + (cls || '') }, h('div', { class: 'tile-label' }, label),
      h('div', { class: 'tile-value' }, h('bdi', {}, h('span', { class: 'mono' }, value),
        unit ? h('span', { class: 'unit' }, unit) : null)),
      h('div', { class: 'tile-sub' }, sub || ' '));
  }

  function profileCard(f, b) {
    const points = f.profile || [];
    const W = 560;
    const H = 150;
    const plan = known(b.cruise_fl) ? b.cruise_fl * 100 : 0;
    const top = Math.max(plan, ...points.map((p) => p[1]), 1000) * 1.1;
    const end = Math.max(points.length ? points[points.length - 1][0] : 0, 60);
    const x = (s) => (s / end) * W;
    const y = (ft) => H - (Math.max(0, ft) / top) * H;
    const line = points.map((p) => x(p[0]).toFixed(1) + ',' + y(p[1]).toFixed(1)).join(' ');
    const area = points.length ? 'M0,' + H + ' L' + line.split(' ').join(' L') + ' L' + x(points[points.length - 1][0]).toFixed(1) + ',' + H + ' Z' : '';
    const chart = svg('svg', { viewBox: '0 0 ' + W + ' ' + H, class: 'profile', preserveAspectRatio: 'none',
      'aria-hidden': 'true' },
    area ? svg('path', { d: area, class: 'profile-area' }) : null,
    plan ? svg('line', { x1: 0, x2: W, y1: y(plan), y2: y(plan), class: 'profile-plan' }) : null,
    line ? svg('polyline', { points: line, class: 'profile-line' }) : null);
    return card('profile-card', h('div', { class: 'card-head' }, heading(t('Altitude flown'), 3),
      plan ? h('span', { class: 'muted small' }, t('Planned cruise {level}', { level: 'FL' + b.cruise_fl })) : null),
    chart,
    h('p', { class: 'muted small' }, f.since ? t('Recording since {time}', { time: f.since }) : '',
      f.since ? ' · ' : '', t('{points} track points · saved as you fly', { points: num(f.points || 0) })));
  }

  function finishCard(f) {
    const parts = [f.finish_allowed || f.holding ? heading(t('After landing'), 3) : null];
    if (f.finishing) parts.push(h('p', { class: 'note', role: 'status' }, t('Finishing: the PIREP is filed once the aircraft stands still.')));
    parts.push(textarea('notes', t('Notes for staff (optional)'), { value: f.notes || '', max: 2000,
      onchange: (v) => call('set_notes', v) }));
    const row = [];
    if (f.holding) row.push(button(t('File PIREP now'), () => call('finish', notesDraft(f)), { style: 'go' }));
    else if (f.finish_allowed) row.push(button(t('Finish flight'), () => call('finish', notesDraft(f)), { style: 'go', disabled: f.finishing }));
    row.push(button(f.muted ? t('Announcements muted') : t('Mute announcements'), () => call('mute', !f.muted),
      { pressed: f.muted ? 'true' : 'false' }));
    row.push(button(t('Stop'), () => call('stop'), { style: 'danger' }));
    parts.push(h('div', { class: 'row' }, row));
    return card('finish', parts);
  }
  function notesDraft(f) {
    return Object.prototype.hasOwnProperty.call(drafts, 'notes') ? drafts.notes : (f.notes || '');
  }

  function summaryScreen() {
    const s = state.summary || {};
    const filed = s.kind === 'filed';
    const rate = s.landing;
    const smooth = known(rate) ? (Math.abs(rate) <= SMOOTH_FPM ? 'Smooth' : 'Firm') : 'not measured';
    const remarks = s.remarks || [];
    return h('div', { class: 'stack' },
      h('div', { class: 'hero ' + (filed ? 'ready' : 'almost') },
        h('div', {}, h('div', { class: 'eyebrow' }, t('Flight complete')),
          h('h1', { class: 'display' }, filed ? t('PIREP filed: {status}', { status: s.status || '' }) : t('Saved on this computer')),
          h('p', { class: 'muted' }, h('span', { class: 'flightno' }, s.flight || ''), ' ', h('span', { class: 'mono', dir: 'ltr' }, [s.dep, s.arr].filter(Boolean).join(' → '))),
          !filed ? h('p', {}, s.text || t('Your report is saved on this computer and sent when the connection is back.')) : null),
        h('div', { class: 'hero-action row' },
          s.url ? button(t('Open the PIREP'), () => call('open_pirep'), { style: 'primary' }) : null,
          button(t('Done'), () => call('done'), { style: s.url ? 'ghost' : 'primary' }))),
      s.diversion ? h('div', { class: 'banner warn' }, h('strong', {}, t('Diversion')), h('span', {}, s.diversion)) : null,
      h('div', { class: 'grid two' },
        card('landing ' + (known(rate) ? (smooth === 'Smooth' ? 'good' : 'firm') : ''),
          h('div', { class: 'stat-label' }, t('Landing rate')),
          h('div', { class: 'landing-rate' }, h('span', { class: 'mono' }, known(rate) ? num(rate) : '–'),
            known(rate) ? h('span', { class: 'unit' }, 'fpm') : null),
          h('div', { class: 'landing-word' }, t(smooth)),
          h('div', { class: 'row muted small' },
            known(s.g) ? h('span', {}, t('{g} g', { g: num(s.g, 2) })) : null,
            known(s.touchdown_kt) ? h('span', {}, t('Touchdown {speed} kt', { speed: num(s.touchdown_kt) })) : null,
            known(s.bounces) ? h('span', {}, t('Bounces'), ' ', String(s.bounces)) : null)),
        card('numbers', h('div', { class: 'stats' },
          stat(t('Flight time'), known(s.minutes) ? duration(s.minutes) : '–'),
          stat(t('Fuel used'), known(s.fuel_used) ? mass(s.fuel_used) : '–'),
          stat(t('Distance flown'), known(s.flown_nm) ? t('{n} nm', { n: num(s.flown_nm) }) : '–'),
          stat(t('Arrived'), s.arrived || '–'),
          known(s.points) ? stat(t('Points'), t('{points} points', { points: num(s.points) })) : null,
          known(s.checks_passed) && !remarks.length ? stat(t('Checked for you'),
            t('{n} checks passed', { n: num(s.checks_passed) })) : null,
          known(s.hold_minutes) ? stat(t('Holding'), duration(s.hold_minutes)) : null))),
      s.note || s.tip ? card('', heading(t('Note from the crew centre'), 3), s.note ? h('p', {}, s.note) : null,
        s.tip ? h('p', { class: 'muted' }, s.tip) : null) : null,
      (s.better && s.better.length) || (s.costs && s.costs.length) ? card('better', heading(t('What to work on'), 3),
        h('ul', { class: 'plain' }, (s.better || []).map((line) => h('li', {}, line)),
          (s.costs || []).map((c) => h('li', {}, c.text, ' ', h('span', { class: 'tag warn' }, t('{points} points', { points: c.points })))))) : null,
      // Without remarks the count alone stands among the numbers above.
      remarks.length ? card('checked', h('div', { class: 'card-head' }, heading(t('Checked for you'), 3),
        known(s.checks_passed) ? h('span', { class: 'tag ok' }, t('{n} checks passed', { n: num(s.checks_passed) })) : null),
      h('ul', { class: 'plain' }, remarks.map((r) => h('li', {}, r)))) : null,
      s.notes ? card('', heading(t('Notes sent with the report'), 3), h('p', { class: 'pre' }, s.notes)) : null);
  }

  // ---- the other pages ----
  let mapHost = null;
  let map = null;
  let mapFile = '';
  let mapFailed = false;
  function mapPage() {
    const b = state.booking;
    const live = state.airline_live;
    const tabs = h('div', { class: 'segmented', role: 'group', 'aria-label': t('Map') },
      button(t('Airport map'), () => { ui.mapTab = 'airport'; draw(true); },
        { style: ui.mapTab === 'airport' ? 'seg on' : 'seg', pressed: ui.mapTab === 'airport' ? 'true' : 'false' }),
      button(t('Live'), () => { ui.mapTab = 'live'; draw(true); },
        { style: ui.mapTab === 'live' ? 'seg on' : 'seg', pressed: ui.mapTab === 'live' ? 'true' : 'false' }));
    const file = ui.mapTab === 'live' ? ((live && live.map) || (b && b.map && b.map.file) || '') :
      ((b && b.map && b.map.file) || '');
    let body;
    if (ui.mapTab === 'airport' && !b) {
      body = empty(t('No airport map yet'), t('Book a flight to see its departure, arrival and alternate airports here.'));
    } else if (!file) {
      // Without a map the live tab is its list of flights alone.
      body = ui.mapTab === 'live' ? null : empty(t('Airport map'), t('There is no airport map for this flight.'));
    } else {
      body = mapView(file);
    }
    const flights = (live && live.flights) || [];
    const places = (b && b.map && b.map.places) || [];
    const list = ui.mapTab === 'airport' ? (places.length ? card('live-list', heading(t('Airport map'), 3),
      h('ul', { class: 'plain' }, places.map((p) => h('li', {}, h('span', { class: 'flightno' }, p.icao), ' ',
        h('span', { class: 'muted small' }, p.role))))) : null) : card('live-list', heading(flights.length ? t('Flying now: {count}', { count: flights.length }) :
      t('Live'), 3), flights.length ? h('ul', { class: 'plain flights' }, flights.map((fl) =>
      h('li', {}, h('span', { class: 'flightno' }, fl.callsign || fl.flight), ' ',
        h('span', { class: 'mono', dir: 'ltr' }, [fl.dep, fl.arr].filter(Boolean).join(' → ')), ' ',
        h('span', { class: 'muted small' }, [fl.type, fl.phase, known(fl.alt) ? num(fl.alt) + ' ft' : '', fl.pilot].filter(Boolean).join(' · ')),
        known(fl.id) && !state.tracking ? button(t('Watch cockpit'), () => call('cockpit_watch', fl.id + '|' + (fl.flight || '')),
          { style: 'chip' }) : null))) :
      h('p', { class: 'muted' }, t('No one from your airline is flying right now.')));
    return h('div', { class: 'stack map-page' }, h('div', { class: 'card-head' }, heading(t('Map'), 1), tabs),
      h('div', { class: 'map-wrap' }, body, list));
  }
  function empty(title, text) {
    return h('div', { class: 'empty-state' }, icon('map', 'big'), h('h3', { class: 'heading' }, title),
      h('p', { class: 'muted' }, text));
  }
  function mapView(file) {
    if (mapFailed || !window.maplibregl || !window.pmtiles || !window.basemaps) {
      return empty(t('Map'), t("The map can't be read right now. It is tried again in a minute."));
    }
    if (!mapHost) {
      mapHost = h('div', { class: 'map', role: 'img', 'aria-label': t('Map') });
      // The map library owns what is inside.
      mapHost.keepAsIs = true;
    }
    if (!map || file !== mapFile) startMap(file);
    setTimeout(() => { if (map) { map.resize(); placeMarks(); } }, 0);
    return mapHost;
  }
  function startMap(file) {
    if (map) map.remove();
    mapFile = file;
    placeMarks.fitted = false;
    try {
      if (!startMap.ready) {
        maplibregl.setWorkerUrl('vendor/maplibre/maplibre-gl-csp-worker.js');
        const protocol = new pmtiles.Protocol();
        maplibregl.addProtocol('pmtiles', protocol.tile);
        startMap.ready = true;
      }
      // Labels need glyphs from the network; the page fetches none, so symbol layers stay out.
      const layers = basemaps.layers('base', basemaps.namedFlavor('dark'), { lang: state.lang || 'en' })
        .filter((l) => l.type !== 'symbol');
      map = new maplibregl.Map({ container: mapHost, attributionControl: false,
        style: { version: 8, sources: { base: { type: 'vector', url: 'pmtiles://' + file } }, layers },
        center: [10, 50], zoom: 3 });
      map.on('error', () => { retryMap(); });
      map.on('load', placeMarks);
    } catch (e) {
      retryMap();
    }
  }
  function retryMap() {
    if (mapFailed) return;
    mapFailed = true;
    if (map) { try { map.remove(); } catch (e) { /* already gone */ } }
    map = null;
    draw(true);
    setTimeout(() => { mapFailed = false; draw(true); }, 60000);
  }
  function placeMarks() {
    if (!map || !map.loaded()) return;
    const features = [];
    const b = state.booking;
    const places = (b && b.map && b.map.places) || [];
    if (ui.mapTab === 'airport') {
      for (const p of places) features.push(point(p.lon, p.lat, { kind: 'airport', label: p.icao }));
    } else {
      for (const fl of ((state.airline_live || {}).flights || [])) {
        features.push(point(fl.lon, fl.lat, { kind: 'traffic', label: fl.callsign || fl.flight, hdg: fl.hdg }));
      }
    }
    const live = state.flight && state.flight.live;
    if (live && known(live.lat)) features.push(point(live.lon, live.lat, { kind: 'own', label: t('Your flight') }));
    const data = { type: 'FeatureCollection', features };
    const source = map.getSource('marks');
    if (source) source.setData(data);
    else {
      map.addSource('marks', { type: 'geojson', data });
      map.addLayer({ id: 'marks', type: 'circle', source: 'marks', paint: {
        'circle-radius': ['match', ['get', 'kind'], 'own', 7, 'airport', 6, 4],
        'circle-color': ['match', ['get', 'kind'], 'own', '#ffd166', 'airport', '#5aa9ff', '#3ddc97'],
        'circle-stroke-color': '#070b16', 'circle-stroke-width': 2 } });
    }
    if (features.length && !placeMarks.fitted) {
      const lons = features.map((f) => f.geometry.coordinates[0]);
      const lats = features.map((f) => f.geometry.coordinates[1]);
      map.fitBounds([[Math.min(...lons), Math.min(...lats)], [Math.max(...lons), Math.max(...lats)]],
        { padding: 60, maxZoom: 9, duration: 0 });
      placeMarks.fitted = true;
    }
  }
  function point(lon, lat, props) {
    return { type: 'Feature', geometry: { type: 'Point', coordinates: [lon, lat] }, properties: props };
  }

  function dispatchPage() {
    const chat = state.chat || [];
    const sendNow = () => {
      const text = draft('message').trim();
      if (!text) return;
      delete drafts.message;
      call('send_message', text);
    };
    if (state.unread > 0 && readUnread !== state.unread) {
      readUnread = state.unread;
      call('read_messages');
    }
    if (!state.unread) readUnread = -1;
    return h('div', { class: 'stack dispatch' }, heading(t('Dispatch'), 1),
      card('chat', chat.length ? h('ol', { class: 'messages', 'aria-live': 'polite' }, chat.map((m) =>
        h('li', { class: 'msg' + (m.me ? ' me' : '') }, h('div', { class: 'msg-meta' },
          h('span', {}, m.me ? t('You') : m.from), h('span', { class: 'mono' }, m.at)),
        h('div', { class: 'msg-text' }, m.text)))) :
        h('div', { class: 'empty-state' }, icon('dispatch', 'big'), h('h3', { class: 'heading' }, t('No messages yet.')),
          state.booking ? null : h('p', { class: 'muted' }, t('Messages from dispatch arrive here once your flight is loaded.')))),
      h('div', { class: 'composer' },
        input('message', t('Message to dispatch…'), { enter: sendNow, max: 500 }),
        button(t('Send'), sendNow, { style: 'primary' })),
      h('div', { class: 'row' }, ['Copy, thanks.', 'Delay expected'].map((k) =>
        button(t(k), () => call('send_message', t(k)), { style: 'chip' }))));
  }

  function logPage() {
    const lines = state.log || [];
    const ob = state.outbox || {};
    return h('div', { class: 'stack' }, h('div', { class: 'card-head' }, heading(t('Flight log'), 1),
      button(t('Flight logs'), () => call('open_logs'))),
    (ob.lines && ob.lines.length) || ob.unreadable ? card('outbox' + (ob.failed ? ' warn' : ''), heading(t('Saved PIREPs'), 3),
      h('ul', { class: 'plain' }, (ob.lines || []).map((l) => h('li', {}, l)),
        (ob.details || []).map((d) => h('li', { class: 'muted small' }, typeof d === 'string' ? d : JSON.stringify(d)))),
      h('div', { class: 'row' }, ob.lines && ob.lines.length ? button(t('Send now'), () => call('refresh'), { style: 'primary' }) : null,
        ob.unreadable > 0 ? button(t("Remove PIREPs that can't be opened"), () => call('discard_unreadable'), { style: 'danger' }) : null)) : null,
    card('log', lines.length ? h('ol', { class: 'log-lines mono' }, lines.slice().reverse().map((l) =>
      h('li', {}, h('span', { class: 'log-time' }, l[0]), h('span', { class: 'log-text', dir: 'auto' }, l[1])))) :
      h('p', { class: 'muted' }, t('Nothing logged yet.'))));
  }

  function simPage() {
    const sims = state.sims || [];
    const lines = state.status || [];
    return h('div', { class: 'stack' }, heading(t('Simulator'), 1),
      state.teach ? teachCard(state.teach) : null,
      card('sims', heading(t('Choose your simulator'), 3),
        h('div', { class: 'segmented wrap', role: 'group', 'aria-label': t('Choose your simulator') }, sims.map((s) =>
          button(s.label, () => call('set_sim', s.value), { style: s.value === state.sim ? 'seg on' : 'seg',
            pressed: s.value === state.sim ? 'true' : 'false', disabled: state.tracking }))),
        state.tracking ? h('p', { class: 'muted small' }, t('You can change the simulator after this flight.')) : null),
      card('connection', heading(t('Connection'), 3), h('ul', { class: 'status-lines' }, lines.map((l) =>
        h('li', {}, lamp(l.level), h('span', { class: 'status-label' }, l.label), h('span', { class: 'muted' }, l.words))))),
      state.teach ? null : card('addon', heading(t('Add-on aircraft'), 3),
        h('p', { class: 'muted' }, t("If the lights, doors or other switches of an add-on aircraft aren't read right, teach Norvane where it keeps them.")),
        button(t('Teach Norvane this aircraft...'), () => call('teach_open'), { style: 'primary' })));
  }

  function teachCard(ts) {
    const stateText = { seen: '✓ Seen just now', known: '✓ Known', move: 'Move it', wait: 'Move it',
      not_shown: 'Not on this aircraft', self: 'changes by itself' };
    const rows = ts.rows || [];
    return card('teach', h('div', { class: 'card-head' }, heading(t('Teach Norvane this aircraft'), 2),
      button(t('Close'), () => call('teach_close'))),
    ts.aircraft ? h('p', { class: 'flightno' }, ts.aircraft) : null,
    ts.tip ? h('p', { class: 'banner info' }, ts.tip) : null,
    ts.ready ? h('p', { class: 'muted' }, t("Work the cockpit as you normally do, in any order. Each switch ticks the moment Norvane sees it move. There's nothing to wait for and nothing to send.")) : null,
    ts.known ? h('p', { class: 'muted small' }, t("{count} already known from other pilots' flights.", { count: ts.known })) : null,
    ts.total ? h('div', { class: 'meter', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': String(ts.total),
      'aria-valuenow': String(ts.done), 'aria-label': t('{done} of {total} done', { done: ts.done, total: ts.total }) },
    h('div', { class: 'meter-fill', 'data-progress': String(Math.round((ts.done / ts.total) * 100)) })) : null,
    ts.total ? h('p', { class: 'small' }, t('{done} of {total} done', { done: ts.done, total: ts.total })) : null,
    rows.length ? h('ul', { class: 'teach-rows' }, rows.map((r) => h('li', { class: 'teach-' + r.state },
      h('span', { class: 'teach-label', title: r.hint }, r.label),
      h('span', { class: 'teach-state' }, stateText[r.state] ? t(stateText[r.state]) : r.state),
      r.state === 'not_shown' ? button(t('Undo'), () => call('teach_undo_not_shown', r.name)) :
        r.state === 'seen' || r.state === 'known' ? null : [button(t('Find it'), () => call('teach_find', r.name)),
          button(t('Not on this aircraft'), () => call('teach_not_shown', r.name))]))) : null,
    ts.ready ? h('div', { class: 'flaps' }, heading(t('Flap lever'), 3),
      ts.chips && ts.chips.length ? [h('p', { class: 'muted small' }, t("Move it through every position. It's named from the type's own lever, so there's nothing to type.")),
        h('div', { class: 'row' }, ts.chips.map((c) => h('span', { class: 'tag ' + (c.done ? 'ok' : '') }, c.label)))] :
        [h('p', { class: 'muted small' }, t('Set the lever to each position in turn, from UP to FULL. At each one, type the name printed on the lever and press Record.')),
          h('div', { class: 'composer' }, input('flap', t('Flap lever'), { max: 20 }),
            button(t('Record position'), () => { call('teach_record', draft('flap')); delete drafts.flap; }, { style: 'primary' }))],
      ts.flap_note ? h('p', { class: 'muted small' }, ts.flap_note) : null,
      ts.recorded ? h('p', { class: 'small' }, ts.recorded) : null) : null,
    h('p', { class: 'muted small' }, t('Saved to Norvane by itself. It counts once Norvane has checked it.')),
    ts.result ? h('p', { class: 'note' }, ts.result) : null,
    h('details', {}, h('summary', {}, t('See what Norvane reads')),
      h('ul', { class: 'plain small' }, (ts.switches || []).map((s) => h('li', {}, h('strong', {}, s.label), ' · ', s.state,
        s.found ? h('span', { class: 'mono muted' }, ' ' + s.found) : null))),
      ts.hidden ? h('p', { class: 'muted small pre' }, ts.hidden) : null));
  }

  function cockpitPage() {
    const c = state.cockpit || {};
    if (c.seat === 'watcher') {
      return h('div', { class: 'stack' }, heading(t('Watch cockpit'), 1),
        card('', h('p', {}, t('Watching {flight}', { flight: c.flight || '' })),
          h('p', { class: 'muted' }, t('Watching only')),
          h('p', { class: 'muted small' }, t("Your sim follows the crew's aircraft. You can't change anything in their cockpit.")),
          c.error ? h('p', { class: 'error', role: 'alert' }, c.error) : null,
          button(t('Stop watching'), () => call('cockpit_stop_watching'), { style: 'danger' })));
    }
    const linked = !!c.linked;
    const peerName = c.peer_name || c.other || '';
    const conn = !linked ? t('Not connected') : (c.preparing ? t('Reading the aircraft from the simulator…') :
      (c.peer ? (known(c.delay_ms) ? t('Connected · {ms} ms', { ms: c.delay_ms }) : t('Connected')) :
        t('Waiting for {name} to connect…', { name: peerName })));
    const flying = linked && c.control && c.control === c.seat;
    const q = c.question;
    return h('div', { class: 'stack' }, h('div', { class: 'card-head' }, heading(t('Shared cockpit'), 1),
      h('span', { class: 'tag' }, c.seat === 'captain' ? t('Records the flight') : t('First officer'))),
    c.error ? h('p', { class: 'banner bad', role: 'alert' }, c.error) : null,
    c.refused ? h('p', { class: 'banner warn', role: 'alert' }, c.refused) : null,
    q ? card('warn', h('p', {}, q.text || peerName), h('div', { class: 'row' },
      button(t('Accept'), () => call('cockpit_answer', true), { style: 'primary' }),
      button(t('Cancel'), () => call('cockpit_answer', false)))) : null,
    c.paused ? h('p', { class: 'banner info' }, t('Both sims are paused.')) : null,
    card('cockpit-link', h('div', { class: 'card-head' }, h('div', {}, lamp(c.peer ? 'ok' : (linked ? 'warn' : 'idle')), ' ', h('strong', {}, conn)),
      linked ? button(t('Disconnect'), () => call('cockpit_unlink'), { style: 'danger' }) :
        button(t('Connect'), () => call('cockpit_link'), { style: 'go' })),
    linked ? h('div', { class: 'stats' },
      stat(t('Same cockpit'), c.problems && c.problems.length ? t('Not the same cockpit: {what}', { what: c.problems.join(', ') }) : t('Yes')),
      stat(t('Switches'), c.differ ? t('{count} switches differ', { count: c.differ }) : t('{count} switches', { count: c.switches || 0 })),
      stat(t('Delay'), known(c.delay_ms) ? c.delay_ms + ' ms' : '–'),
      stat(t('Path'), c.direct ? t('Direct, computer to computer') : t('Through Norvane')),
      stat(t('Pilot flying'), flying ? ((state.me && state.me.name) || t('You')) : (peerName || '–')),
      c.aircraft ? stat(t('Aircraft'), c.aircraft) : null) : null,
    linked ? h('div', { class: 'row' }, button(t('Sync again'), () => call('cockpit_sync')),
      flying ? button(t('Hand over controls'), () => call('cockpit_request', 'control'))
        : button(t('Take controls'), () => call('cockpit_request', 'control'))) : null,
    linked ? h('p', { class: 'muted small' }, t('Disconnecting keeps the flight going.'), ' ',
      t('Hand-flying may feel late; the autopilot is fine.')) : null),
    c.weather ? card('warn', heading(t('Weather'), 3), h('p', {}, t('Not the same in both sims. Use live weather on both, or the same preset.'))) : null,
    (c.watchers || []).length ? card('', heading(t('Watch cockpit'), 3), h('ul', { class: 'plain' }, c.watchers.map((w) =>
      h('li', {}, t('{name} is watching', { name: w[1] }), ' ', button(t('Remove'), () => call('cockpit_unwatch', String(w[0]))))))) : null,
    card('how', heading(t('How it works'), 3), h('ol', { class: 'plain numbered' },
      h('li', {}, t('Load the same aircraft as {name}, at the same gate.', { name: peerName })),
      h('li', {}, t('Both of you press Connect. Switches and levers stay the same in both sims.')),
      h('li', {}, t("The pilot flying's sim flies the aircraft and the other one follows. Hand over the controls at any time.")),
      h('li', {}, t("Only the captain's ACARS records the flight.")))));
  }

  function settingsPage() {
    const s = state.settings || {};
    const set = (name) => (value) => call('set_setting', name, value);
    const sounds = s.sounds || {};
    const voice = s.voice || {};
    const hot = s.panel_hotkey || {};
    const about = state.about || {};
    const me = state.me || {};
    return h('div', { class: 'stack settings' }, heading(t('Settings'), 1),
      h('div', { class: 'grid two' },
        card('', heading(t('Account'), 3),
          h('div', { class: 'account' }, h('span', { class: 'avatar', 'aria-hidden': 'true' }, me.initials || '·'),
            h('div', {}, h('strong', {}, me.name || t('Not signed in')), h('div', { class: 'muted small' }, (me.airlines || []).join(', ')))),
          h('p', { class: 'muted small', dir: 'auto' }, t('Server: {url}', { url: s.server || '' })),
          button(t('Sign out'), () => call('sign_out'), { style: 'danger' })),
        card('', heading(t('Updates'), 3),
          h('div', { class: 'radios', role: 'radiogroup', 'aria-label': t('Updates') }, (s.channels || []).map((c) =>
            h('label', { class: 'radio' }, h('input', { type: 'radio', name: 'channel', value: c.value, checked: c.value === s.channel,
              onchange: () => call('set_setting', 'channel', c.value) }), h('span', {}, c.label)))),
          button(s.checking_update ? t('Checking…') : t('Check for updates'), () => call('check_update'), { disabled: s.checking_update }),
          state.update ? button(t('Update now'), () => call('update_now'), { style: 'primary', disabled: state.update.busy }) : null,
          toggle('error_reports', t('Send error reports to Norvane (never names, emails, file paths or keys)'), s.error_reports, set('error_reports'))),
        card('', heading(t('Language'), 3),
          select('lang', t('Language'), s.langs || [], s.lang || '', set('lang')),
          h('p', { class: 'muted small' }, t('Takes effect at once.'))),
        card('', heading(t('Window'), 3),
          segmented(t('Text size'), [{ value: '', label: t('Normal') }, { value: 'large', label: t('Large') },
            { value: 'larger', label: t('Larger') }], s.text_size || '', set('text_size')),
          button(t('Compact view'), () => call('compact', true), { icon: 'compact' })),
        card('', heading(t('Cabin sounds'), 3),
          toggle('sounds_on', t("Play my airline's cabin announcements"), sounds.on, set('sounds_on')),
          range('volume', t('Volume'), sounds.volume, (v) => call('set_setting', 'volume_preview', v), set('volume')),
          (sounds.langs || []).length ? select('sound_lang', t('Announcements'),
            sounds.langs.map((l) => (typeof l === 'string' ? { value: l, label: l } : l)), sounds.lang || '', set('sound_lang')) : null,
          toggle('sound_chime', t('Chime before announcements'), sounds.chime, set('sound_chime')),
          (sounds.lines || []).length ? h('div', {}, h('div', { class: 'field-label' }, t('Pack order')),
            h('ul', { class: 'plain small' }, sounds.lines.map((l) => h('li', {}, l)))) : null,
          h('div', { class: 'row' }, button(t('Test'), () => call('test_sound')), button(t('Stop'), () => call('stop_sound'))),
          sounds.note ? h('p', { class: 'note' }, sounds.note) : null),
        card('', heading(t('Voice'), 3),
          toggle('voice_on', t('Read the arrival weather and alerts aloud'), voice.on, set('voice_on'), t('Spoken in English, the language of aviation.')),
          toggle('voice_captain', t("Captain's announcement in the cruise (altitude, time to go and the destination's weather)"), voice.captain, set('voice_captain')),
          toggle('voice_weather_chime', t('Chime when the arrival weather changes'), voice.weather_chime, set('voice_weather_chime')),
          range('voice_volume', t('Volume'), voice.volume, null, set('voice_volume')),
          h('div', { class: 'row' }, button(t('Test'), () => call('test_voice'), { disabled: !voice.available }),
            button(t('Stop'), () => call('stop_voice'))),
          voice.note ? h('p', { class: 'note' }, voice.note) : null),
        card('', heading(t('Faults at the gate'), 3),
          toggle('gate_faults', t('Now and then, find a harmless fault at the gate, like a taxi light that doesn\'t work'), s.gate_faults, set('gate_faults'),
            t("Only when your airline has it on, and never on VATSIM or IVAO. In X-Plane the light really stops working until the flight ends. The fault goes into the aircraft's tech log.")),
          heading(t('System faults in flight'), 3),
          toggle('system_faults', t('Now and then, have a system fail in cruise, like a generator or the slats'), s.system_faults, set('system_faults'),
            t("Only when your airline has it on, never on VATSIM or IVAO, and only for systems your aircraft type has. Slats or hydraulic faults mean a faster, longer landing. In X-Plane most of them really fail until the flight ends; other simulators only show them. It goes into the aircraft's tech log."))),
        card('', heading(t('Pause the simulator'), 3),
          toggle('tod_pause', t('Pause the simulator once, where the descent should begin'), s.tod_pause, set('tod_pause')),
          toggle('phone_pause', t('Let my phone pause the simulator (EFB › Flight)'), s.phone_pause, set('phone_pause'),
            t("Only on flights booked as Offline, and never once you're seen on VATSIM or IVAO."))),
        card('', heading(t('Stream overlay (OBS)'), 3),
          toggle('stream_overlay', t('Show my flight in OBS: route, phase, altitude and speed'), s.stream_overlay, set('stream_overlay')),
          s.stream_overlay && s.overlay_url ? [h('p', { class: 'muted small' }, t('In OBS, add a Browser source with this address. Only this computer can open it.')),
            h('div', { class: 'row' }, h('code', { class: 'mono', dir: 'ltr' }, s.overlay_url), button(t('Copy the address'), () => call('copy_overlay_url')))] : null,
          s.discord_offered ? toggle('discord_status', t('Show my flight as my Discord status'), s.discord, set('discord_status'),
            t('Flight number, route, phase and aircraft type, while you fly. Only the Discord app on this computer gets it.')) : null),
        card('', heading(t('In-sim panel shortcut'), 3),
          select('panel_hotkey', t('In-sim panel shortcut'), hot.choices || [], hot.value || '', set('panel_hotkey')),
          h('p', { class: 'muted small' }, t('Press it while you fly to hide the Norvane panel in MSFS, and again to show it.')),
          hot.note ? h('p', { class: 'note' }, hot.note) : null,
          hot.hidden ? h('p', { class: 'note' }, t('The panel is hidden now.')) : null),
        card('', heading(t('This computer'), 3),
          h('div', { class: 'row' }, button(t('Report a problem...'), () => call('report_problem')),
            button(t('Flight logs'), () => call('open_logs')),
            button(t('Remove from this computer...'), () => call('remove'), { style: 'danger' }))),
        card('about', heading(t('About'), 3),
          h('p', {}, about.version, ' ', h('span', { class: 'muted mono' }, about.build)),
          h('p', { class: 'muted small' }, about.copyright),
          h('p', { class: 'muted small' }, about.credit, ' ', h('span', { class: 'heart', 'aria-hidden': 'true' }, about.heart)),
          link(t('Terms of use'), () => call('open_terms')))));
  }
  function range(id, label, value, preview, save) {
    const v = known(value) ? value : 0;
    return h('label', { class: 'field range' }, h('span', { class: 'field-label' }, label),
      h('input', { id, type: 'range', min: 0, max: 100, step: 5, value: String(v),
        oninput: preview ? (e) => preview(Number(e.target.value)) : null,
        onchange: (e) => save(Number(e.target.value)) }));
  }

  function compactView() {
    const f = state.flight;
    const b = state.booking || {};
    const head = verdict();
    let main;
    if (f) {
      const live = f.live || {};
      main = [h('span', { class: 'flightno' }, b.flight || ''), h('span', { class: 'compact-phase' }, f.phase_label),
        known(live.alt) ? h('span', { class: 'mono' }, known(live.fl) ? 'FL' + live.fl : num(live.alt) + ' ft') : null,
        known(live.gs) ? h('span', { class: 'mono' }, num(live.gs) + ' kt') : null,
        known(f.togo_nm) ? h('span', { class: 'mono muted' }, t('{n} nm', { n: num(f.togo_nm) })) : null];
    } else {
      main = [h('span', { class: 'flightno' }, b.flight || ''), h('span', {}, head.words || '')];
    }
    return h('main', { class: 'compact', id: 'main' }, lamp(head.level), h('div', { class: 'compact-line' }, main),
      button(t('Back to the full window'), () => call('compact', false), { style: 'ghost' }));
  }

  // ---- drawing ----
  // A redraw between a press and its release would put a new button under the pointer, and
  // the click would go to neither: redraws wait for the release.
  let pressing = false;
  function released() {
    if (!pressing) return;
    pressing = false;
    // After the click that this release makes.
    setTimeout(() => draw(false), 0);
  }
  document.addEventListener('pointerdown', () => { pressing = true; }, true);
  document.addEventListener('pointerup', released, true);
  document.addEventListener('pointercancel', released, true);
  window.addEventListener('blur', released);

  // A redraw changes only what changed in the drawn page, so that scroll positions, the focus,
  // a field's caret and selection, an open list and an open <details> stay where the pilot left
  // them. Elements are the same when tag, id and label agree.
  const HANDLERS = ['onclick', 'oninput', 'onchange', 'onkeydown'];
  function sameNode(a, b) {
    if (a.nodeType !== b.nodeType) return false;
    if (a.nodeType !== Node.ELEMENT_NODE) return true;
    return a.namespaceURI === b.namespaceURI && a.tagName === b.tagName && !a.keepAsIs && !b.keepAsIs &&
      a.id === b.id && a.getAttribute('data-key') === b.getAttribute('data-key') &&
      a.getAttribute('type') === b.getAttribute('type');
  }
  function patch(old, fresh) {
    if (old.nodeType !== Node.ELEMENT_NODE) {
      if (old.nodeValue !== fresh.nodeValue) old.nodeValue = fresh.nodeValue;
      return;
    }
    for (const a of [...old.attributes]) {
      // The style is set through the style object only; an open <details> is the pilot's.
      if (a.name === 'style' || (a.name === 'open' && old.tagName === 'DETAILS')) continue;
      if (!fresh.hasAttribute(a.name)) old.removeAttribute(a.name);
    }
    for (const a of fresh.attributes) {
      if (a.name !== 'style' && old.getAttribute(a.name) !== a.value) old.setAttribute(a.name, a.value);
    }
    for (const name of HANDLERS) if (old[name] !== fresh[name]) old[name] = fresh[name];
    for (const name of ['checked', 'disabled', 'selected']) {
      if (name in old && old[name] !== fresh[name]) old[name] = fresh[name];
    }
    if (old.tagName !== 'SELECT') morph(old, fresh);
    else {
      morph(old, fresh);
      if (old.value !== fresh.value) old.value = fresh.value;
    }
    if ((old.tagName === 'INPUT' || old.tagName === 'TEXTAREA') && old.value !== fresh.value) old.value = fresh.value;
  }
  function morph(parent, fresh) {
    const wanted = fresh instanceof Node ? [...fresh.childNodes] : fresh;
    for (let i = 0; i < wanted.length; i++) {
      const next = wanted[i];
      const here = parent.childNodes[i];
      if (here === next) continue;
      if (here && sameNode(here, next)) { patch(here, next); continue; }
      // A named element further on moves up rather than being drawn anew.
      let later = null;
      if (next.nodeType === Node.ELEMENT_NODE && (next.id || next.getAttribute('data-key'))) {
        for (let j = i + 1; j < parent.childNodes.length && !later; j++) {
          if (sameNode(parent.childNodes[j], next)) later = parent.childNodes[j];
        }
      }
      if (later) { parent.insertBefore(later, here || null); patch(later, next); } else parent.insertBefore(next, here || null);
    }
    while (parent.childNodes.length > wanted.length) parent.lastChild.remove();
  }

  let shownPage = null;
  function draw(force) {
    if (!state || pressing) return;
    const page = currentPage();
    // The bridge answers an unchanged state as the object it answered before, which the page
    // never changes: drawn already unless the rest of the key differs.
    const rest = JSON.stringify([page, ui, textsVersion, mapFailed]);
    if (!force && state === drawnState && rest === drawnRest) return;
    const key = JSON.stringify([state, page, ui, textsVersion, mapFailed]);
    drawnState = state;
    drawnRest = rest;
    if (!force && key === drawnKey) return;
    drawnKey = key;
    // Signed out, the state changes only now and then (the simulator's search, a prompt): one
    // change there is no sign that more follow soon.
    if (state.screen !== 'signin') lively();
    const root = document.getElementById('app');
    const html = document.documentElement;
    html.lang = state.lang || 'en';
    html.dir = state.rtl ? 'rtl' : 'ltr';
    html.style.setProperty('--scale', String(state.text_scale || 1));
    document.body.classList.toggle('is-compact', !!state.compact);
    // Should a redraw replace the focused element after all, its like gets the focus back: by id,
    // or by label and place among equals.
    const had = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;
    const focus = had && had.id;
    const focusKey = had && had.getAttribute('data-key');
    const focusNth = focusKey ? [...root.querySelectorAll('[data-key]')].filter((e) =>
      e.getAttribute('data-key') === focusKey).indexOf(had) : -1;
    const caret = focus && 'selectionStart' in had ? [had.selectionStart, had.selectionEnd] : null;

    const wantLive = page === 'map' && !state.compact && !!state.signed_in;
    if (wantLive !== watching) { watching = wantLive; call('watch_live', wantLive); }

    let body;
    if (state.compact) body = compactView();
    else if (state.screen === 'signin') body = signinScreen();
    else if (state.screen === 'loading') body = loadingScreen();
    else {
      const pages = { flight: flightPage, map: mapPage, dispatch: dispatchPage, log: logPage, sim: simPage,
        cockpit: cockpitPage, settings: settingsPage };
      body = h('div', { class: 'shell' }, header(), nav(page),
        h('main', { class: 'content page-' + page, id: 'main' }, banners(), pages[page]()));
    }
    const dialog = promptDialog();
    morph(root, dialog ? [body, dialog] : [body]);
    root.removeAttribute('aria-busy');
    // Another page starts at its top.
    const where = (state.compact ? 'compact:' : '') + state.screen + '#' + page;
    if (where !== shownPage) {
      shownPage = where;
      const main = document.getElementById('main');
      if (main) main.scrollTop = 0;
    }
    for (const el of root.querySelectorAll('[data-progress]')) {
      el.style.setProperty('--progress', el.getAttribute('data-progress') + '%');
    }
    if (had && !had.isConnected) {
      const el = focus ? document.getElementById(focus) : null;
      if (el) {
        el.focus();
        if (caret && 'setSelectionRange' in el) { try { el.setSelectionRange(caret[0], caret[1]); } catch (e) { /* not text */ } }
      } else if (focusKey) {
        const same = [...root.querySelectorAll('[data-key]')].filter((e) => e.getAttribute('data-key') === focusKey);
        if (same[Math.max(0, focusNth)]) same[Math.max(0, focusNth)].focus();
      }
    }
    if (state.prompt && !root.querySelector('.dialog').contains(document.activeElement)) {
      const first = root.querySelector('.dialog textarea, .dialog .btn');
      if (first) first.focus();
    }
    if (map) placeMarks();
  }

  // ---- polling ----
  let timer = null;
  let busy = false;
  let livelyAt = 0;
  function lively() { livelyAt = Date.now(); }
  for (const kind of ['pointerdown', 'keydown', 'wheel']) document.addEventListener(kind, lively, true);
  function nextPoll() {
    clearTimeout(timer);
    timer = null;
    if (document.hidden) return;
    timer = setTimeout(poll, Date.now() - livelyAt < QUIET_AFTER_MS ? POLL_MS : QUIET_POLL_MS);
  }
  async function poll() {
    clearTimeout(timer);
    if (document.hidden) return;
    if (busy) { timer = setTimeout(poll, 50); return; }
    busy = true;
    try {
      const next = await window.acars.call('state');
      // Null while an outside page is shown: keep what is drawn.
      if (next) {
        if (next.texts_version !== textsVersion) {
          const fresh = await window.acars.call('texts');
          if (fresh) { texts = fresh; textsVersion = next.texts_version; }
        }
        state = next;
        followOneShots();
        draw(false);
      }
    } catch (e) {
      // The next poll tries again.
    } finally {
      busy = false;
      nextPoll();
    }
  }
  function followOneShots() {
    const g = state.goto || [0, ''];
    if (seenGoto === null) seenGoto = g[0];
    else if (g[0] !== seenGoto) { seenGoto = g[0]; if (g[1]) go(g[1]); }
    const c = state.clipboard;
    if (c && c.n !== seenClip) {
      if (seenClip !== null && navigator.clipboard) navigator.clipboard.writeText(c.text).catch(() => {});
      seenClip = c.n;
    }
    if (seenClip === null) seenClip = c ? c.n : 0;
    if (state.sign && state.sign.stage !== 'waiting') ui.copied = false;
  }

  window.addEventListener('hashchange', () => draw(true));
  document.addEventListener('visibilitychange', () => { if (!document.hidden) { lively(); poll(); } });
  if (window.acars && window.acars.ready) window.acars.ready.then(poll, poll);
})();
