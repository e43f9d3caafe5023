// What the page tests check in both engines (Debian's chromium and Qt WebEngine): the screens
// with a text each must show, and the redraw test's cases and in-page steps.
'use strict';

// [state, page, a text the screen shows]
const SCREENS = [
  ['signin', '', 'Sign in with your browser'],
  ['signin_waiting', '', 'K7QP-2M'],
  ['signin_error', '', 'Wrong email or password.'],
  ['loading', '', 'Loading your flight…'],
  ['none', '', 'Book a flight to get going'],
  ['pre', '', "You're all set, Anna"],
  ['pre_almost', '', 'Almost ready, Anna'],
  ['live', '', 'FL350'],
  ['live_landed', '', 'Finish flight'],
  ['summary', '', 'PIREP filed: accepted'],
  ['summary_de', '', '7.800 kg'],
  ['prompt', '', 'Continue it or start a new flight?'],
  ['pre', 'map', 'There is no airport map for this flight.'],
  ['airline_live', 'map', 'No airport map yet'],
  ['live', 'dispatch', 'Descend when ready.'],
  ['pre', 'log', 'Booking NVA123 loaded'],
  ['teach', 'sim', 'Teach Norvane this aircraft'],
  ['pre', 'sim', 'Choose your simulator'],
  ['cockpit', 'cockpit', 'Connected · 38 ms'],
  ['pre', 'settings', 'Same as the website'],
];

// [state, page, the element focused, how the focus is checked]
const HOLD = [
  ['pre', 'settings', '#sound_lang', 'select'],
  ['live', '', '#notes', 'text'],
  ['pre', '', '[data-key="NVA124 LOWW → EDDF"]', 'button'],
];

// In the page: the state changes as it does every second (the log, the head's words, the clock
// and the live values).
function changeUnder(n) {
  const s = window.testState();
  const next = Object.assign({}, s, { log: s.log.concat([['10:0' + n + ':00', 'Contact ' + n]]),
    status_head: Object.assign({}, s.status_head, { words: 'Last contact ' + n + ' s ago' }),
    pills: Object.assign({}, s.pills, { crew: Object.assign({}, s.pills.crew, { tip: 'Last contact ' + n + ' s ago' }) }) });
  if (typeof s.pills.rec === 'number') next.pills.rec = s.pills.rec + n;
  if (s.flight) next.flight = Object.assign({}, s.flight, { elapsed: s.flight.elapsed + n, togo_nm: s.flight.togo_nm - n });
  window.testSetState(next);
}

// In the page: what a redraw kept (window.testFocused is the element focused before).
function holdSeen([sel, wasOpen]) {
  const a = document.activeElement;
  return { top: document.getElementById('main').scrollTop, focused: a === document.querySelector(sel),
    same: a === window.testFocused && a.isConnected,
    caret: 'selectionStart' in a && a.type !== 'select-one' ? [a.selectionStart, a.selectionEnd] : null,
    open: !wasOpen || document.querySelector('details').open,
    drawn: document.querySelector('[data-pill=crew]').title };
}

module.exports = { SCREENS, HOLD, changeUnder, holdSeen };
