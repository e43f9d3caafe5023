// Recorded page states, one per screen, with every key of the page state and its type.
'use strict';
const TABLE = require('./texts.json');

const ARABIC = {
  'Flight': 'الرحلة', 'Map': 'الخريطة', 'Dispatch': 'الإرسال', 'Log': 'السجل', 'Simulator': 'المحاكي',
  'Settings': 'الإعدادات', 'Start flight': 'ابدأ الرحلة', 'Ready to fly': 'جاهز للطيران',
  "You're all set, {name}": 'كل شيء جاهز يا {name}', 'Block time': 'وقت الرحلة', 'Distance': 'المسافة',
  'Cruise': 'الطيران المستوي', 'Status': 'الحالة', 'Compact view': 'عرض مضغوط', 'Recording': 'تسجيل',
};

// The page texts: English as the program gives it, Arabic for a few, or each marked so that a
// test can tell texts that came through the map from texts written into the page.
function textsFor(kind) {
  const map = {};
  for (const key of TABLE) {
    if (kind === 'marked') map[key] = '⟦' + key + '⟧';
    else if (kind === 'ar') map[key] = ARABIC[key] || key;
    else map[key] = key;
  }
  return map;
}

const STATUS = [
  { label: 'Crew centre', level: 'ok', words: 'Connected to crew.example' },
  { label: 'Simulator', level: 'ok', words: 'X-Plane 12' },
  { label: 'Flight', level: 'idle', words: 'Booked NVA123 EDDF-LOWW' },
];

const BOOKING = {
  flight: 'NVA123', airline: 'Norvane Virtual', pilot_id: 'NVA0042', id: 4711, captain: '',
  dep: { icao: 'EDDF', name: 'Frankfurt am Main' }, arr: { icao: 'LOWW', name: 'Vienna Schwechat' },
  map: null, type: 'A320', reg: 'D-AINA', distance_nm: 389, block_minutes: 75, cruise_fl: 350,
  route: 'ANEKI Y163 NATOR UN850 TRA', block_fuel_kg: 5200, block_fuel_lb: 11464, enroute_minutes: 62,
  notams: [
    { icao: 'EDDF', role: 'Departure', source: 'airline', kind: 'caution', title: 'Taxiway N closed',
      text: 'TWY N BTN N3 AND N7 CLOSED DUE WIP', from: '2026-12-16 06:00', to: '2026-12-20 18:00' },
    { icao: 'LOWW', role: 'Arrival', source: 'norvane', kind: 'info', title: 'Stand 12 for staff flights',
      text: 'Please park on stand 12.', from: '', to: '' },
  ],
  next: { state: 'ahead', minutes: 25, local: '10:30', utc: '09:30' }, invite: null,
};

const SETTINGS = {
  channel: 'stable',
  channels: [{ value: 'stable', label: 'Stable (the normal version)' },
    { value: 'beta', label: 'Beta (new features first; may have rough edges)' }],
  error_reports: true, gate_faults: false, system_faults: false, stream_overlay: true,
  overlay_url: 'http://127.0.0.1:39510/overlay', lang: '',
  langs: [{ value: '', label: 'Same as the website' }, { value: 'en', label: 'English' },
    { value: 'de', label: 'Deutsch' }],
  sounds: { on: true, volume: 80, lang: '', chime: true, langs: ['en', 'de'],
    lines: ['Norvane Virtual: 24 announcements'], note: '' },
  voice: { on: true, volume: 70, available: true, captain: false, weather_chime: true, note: '' },
  discord: false, discord_offered: true, server: 'https://crew.example', tod_pause: false, phone_pause: false, text_size: '',
  panel_hotkey: { value: '', note: '', hidden: false,
    choices: [{ value: '', label: 'Off' }, { value: 'ctrl+shift+n', label: 'Ctrl+Shift+N' }] },
  store_copy: false, checking_update: false,
};

const BASE = {
  version: '1.4.0', build: '1.4.0+7.g1a2b3c', lang: 'en', rtl: false, weight_unit: 'kg',
  texts_version: 0, platform: 'win32', screen: 'pre', signed_in: true, loading: false,
  me: { name: 'Anna Berger', initials: 'AB', airlines: ['Norvane Virtual'] },
  status: STATUS, status_head: { level: 'ok', words: 'Ready: press Start flight' },
  pills: { sim: { level: 'ok', tip: 'X-Plane 12', text: 'X-Plane' },
    crew: { level: 'ok', tip: 'Connected', text: 'Crew centre' }, rec: null },
  booking: BOOKING, booking_refused: null, bookings: [], questions: [], question_sending: null,
  checklist: [
    { ok: true, title: 'Signed in', detail: 'Anna Berger · Norvane Virtual · NVA0042' },
    { ok: true, title: 'Crew centre connected', detail: 'Connected to crew.example' },
    { ok: true, title: 'Simulator found', detail: 'X-Plane 12' },
    { ok: true, title: 'Flight loaded from your booking', detail: 'NVA123 · A320 D-AINA' },
    { ok: true, title: 'Aircraft loaded', detail: 'Airbus A320neo' },
    { ok: true, title: 'At EDDF' },
    { ok: true, title: 'Flight plan', detail: 'ANEKI Y163 NATOR UN850 TRA' },
  ],
  ready: true, tracking: false, flight: null, airline_live: { airline: 'Norvane Virtual', flights: [], map: null },
  chat: [], unread: 0, last_dispatch: null, alerts: 0,
  log: [['09:58:01', 'Signed in as Anna Berger'], ['09:58:03', 'Booking NVA123 loaded']],
  outbox: { lines: [], failed: false, details: [], unreadable: 0 },
  summary: null, prompt: null,
  sign: { stage: 'idle', code: '', verify_url: '', note: '', error: '', need_code: false, busy: false,
    url: 'https://crew.example' },
  update: null, store_update: null, settings: SETTINGS,
  sims: [{ value: 'auto', label: 'Find it by itself' }, { value: 'msfs', label: 'MSFS' },
    { value: 'xplane', label: 'X-Plane' }],
  sim: 'auto', teach: null, cockpit: null, clipboard: null, efb_busy: false, efb: true, starting: false,
  compact: false, goto: [0, ''], text_scale: 1.0,
  about: { version: '1.4.0', build: '1.4.0+7.g1a2b3c', copyright: '© 2026 Norvane',
    credit: 'Made by pilots for pilots', heart: '❤' },
};

function variant(changes) {
  return Object.assign(JSON.parse(JSON.stringify(BASE)), changes);
}

const PROFILE = [];
for (let s = 0; s <= 3600; s += 60) PROFILE.push([s, Math.min(35000, s * 25)]);

const FLIGHT = {
  phase: 'cruise', phase_label: 'Cruise', step: 4,
  live: { alt: 35012, fl: 350, gs: 452, vs: 0, ias: 268, fuel: 3100, on_ground: false, lat: 48.9,
    lon: 12.1, hdg: 118, landing: null, points: 412 },
  togo_nm: 142, progress: 0.63, fuel_used: 2100, since: '10:02', elapsed: 3725, points: 412,
  weather_note: 'LOWW 161020Z 29012KT 9999 FEW030 04/M01 Q1021', paused: false, away: '',
  sim_level: 'ok', sim_words: '', finish_allowed: false, finishing: false, holding: false,
  muted: false, notes: '', profile: PROFILE,
};

const SUMMARY = {
  kind: 'filed', text: '', flight: 'NVA123', dep: 'EDDF', arr: 'LOWW', arrived: '11:19', notes: 'Smooth ride.',
  status: 'accepted', points: 120, note: 'Nice landing.', url: 'https://crew.example/va/nva/pireps/991',
  minutes: 77, landing: -182, g: 1.18, touchdown_kt: 131, bounces: 0, fuel_used: 2950, flown_nm: 401,
  checks_passed: 14, remarks: ['Lights on below 10,000 ft', 'Taxi speed within limits'],
  hold_minutes: null, better: ['Flare a little later'], costs: [{ text: 'Late gear', points: -5 }],
  tip: 'Try the new approach briefing.',
};

const states = {
  signin: variant({ screen: 'signin', signed_in: false, booking: null, checklist: [], ready: false,
    airline_live: null, me: { name: '', initials: '·', airlines: [] },
    status_head: { level: 'idle', words: 'Not signed in' } }),
  signin_waiting: variant({ screen: 'signin', signed_in: false, booking: null, checklist: [], ready: false,
    airline_live: null,
    sign: { stage: 'waiting', code: 'K7QP-2M', verify_url: 'https://crew.example/device', note: '',
      error: '', need_code: false, busy: false, url: 'https://crew.example' } }),
  signin_error: variant({ screen: 'signin', signed_in: false, booking: null, checklist: [], ready: false,
    airline_live: null,
    sign: { stage: 'idle', code: '', verify_url: '', note: '', error: 'Wrong email or password.',
      need_code: true, busy: false, url: 'https://crew.example' } }),
  loading: variant({ screen: 'loading', booking: null, checklist: [], ready: false, loading: true }),
  none: variant({ screen: 'none', booking: null, ready: false, checklist: BASE.checklist.slice(0, 3),
    questions: [{ id: 880, flight: 'NVA118', airline: 'Norvane Virtual', route: 'LOWW-EDDF',
      question: 'Why was the landing light off below 10,000 ft?', blocks: true, url: 'https://crew.example/q/880' }],
    outbox: { lines: ['1 PIREP waits to be sent'], failed: false, details: [], unreadable: 1 } }),
  pre: variant({ screen: 'pre',
    bookings: [{ id: 4711, label: 'NVA123 EDDF → LOWW' }, { id: 4712, label: 'NVA124 LOWW → EDDF' }],
    last_dispatch: { me: false, from: 'Dispatch', text: 'Gate A22, expect runway 25C.', at: '09:59' } }),
  pre_almost: variant({ screen: 'pre', ready: false, booking_refused: null,
    checklist: BASE.checklist.slice(0, 4).concat([
      { ok: false, title: 'A321 is loaded, but A320 is booked', detail: 'Load the booked aircraft' },
      { ok: false, optional: true, title: 'No flight plan yet (optional)', detail: 'Plan it in SimBrief from the booking to see it here' }]),
    status_head: { level: 'warn', words: 'Load the booked aircraft' } }),
  live: variant({ screen: 'live', tracking: true, flight: FLIGHT,
    pills: { sim: BASE.pills.sim, crew: BASE.pills.crew, rec: 3725 },
    status_head: { level: 'ok', words: 'Tracking NVA123' },
    chat: [{ me: false, from: 'Dispatch', text: 'Descend when ready.', at: '10:55' },
      { me: true, from: 'You', text: 'Copy, thanks.', at: '10:56' }],
    unread: 1, last_dispatch: { me: false, from: 'Dispatch', text: 'Descend when ready.', at: '10:55' } }),
  live_landed: variant({ screen: 'live', tracking: true,
    flight: Object.assign({}, FLIGHT, { phase: 'taxi in', phase_label: 'Taxi In', step: 7, finish_allowed: true,
      paused: true, live: Object.assign({}, FLIGHT.live, { alt: 600, fl: null, gs: 18, on_ground: true, landing: -182 }) }),
    pills: { sim: BASE.pills.sim, crew: BASE.pills.crew, rec: 4620 } }),
  pre_map: variant({ screen: 'pre', booking: Object.assign({}, BOOKING, { map: { file: 'https://maps.example/eu.pmtiles',
    places: [{ role: 'Departure', icao: 'EDDF', lat: 50.033, lon: 8.570 },
      { role: 'Arrival', icao: 'LOWW', lat: 48.110, lon: 16.570 }] } }) }),
  airline_live: variant({ screen: 'none', booking: null, airline_live: { airline: 'Norvane Virtual', map: null,
    flights: [{ id: 5120, flight: 'NVA77', callsign: 'NVA77K', pilot: 'Chris Lee', dep: 'EGLL', arr: 'LIRF',
      type: 'B738', lat: 47.1, lon: 8.9, alt: 36000, gs: 455, hdg: 140, phase: 'Cruise', age_s: 4 }] } }),
  summary: variant({ screen: 'summary', summary: SUMMARY }),
  summary_de: variant({ screen: 'summary', lang: 'de', weight_unit: 'kg',
    summary: Object.assign({}, SUMMARY, { fuel_used: 7800, flown_nm: 1234, remarks: [] }) }),
  prompt: variant({ screen: 'pre', prompt: { id: 7, title: 'A flight was kept',
    text: 'NVA123 from EDDF was not finished.\n\nContinue it or start a new flight?', field: null,
    buttons: [{ id: 'keep', label: 'Continue it', style: 'primary' },
      { id: 'new', label: 'Start a new flight', style: 'go' }, { id: 'later', label: 'Decide later', style: 'ghost' }] } }),
  teach: variant({ screen: 'pre', teach: { aircraft: 'FlyJets A320neo', lever: 'Flaps', ready: true, tip: '',
    rows: [{ name: 'beacon', label: 'Beacon light', hint: 'Beacon light (red, on top)', state: 'seen' },
      { name: 'landing', label: 'Landing lights', hint: 'Landing lights', state: 'move' }],
    chips: [], flaps_known: false, flap_note: '', known: 6, done: 7, total: 11, recorded: 'Recorded: UP, 1',
    switches: [{ name: 'beacon', label: 'Beacon light', state: 'seen', found: 'L:BEACON' }],
    hidden: '', can_send: true, sending: false, result: '' } }),
  cockpit: variant({ screen: 'pre', cockpit: { seat: 'captain', other: 'Ben Okafor', linked: true, error: '',
    sim: 'xplane', extras: true, paused: false, weather: null, watchers: [[77, 'Chris Lee']], connection: 'connected',
    peer: true, peer_name: 'Ben Okafor', direct: true, host: 'captain', control: 'captain', problems: [],
    switches: 42, differ: 0, delay_ms: 38, aircraft: 'A320', refused: '', question: null, asked: null, log: [] } }),
  compact: variant({ screen: 'live', tracking: true, flight: FLIGHT, compact: true }),
  arabic: variant({ screen: 'pre', lang: 'ar', rtl: true }),
  larger: variant({ screen: 'live', tracking: true, flight: FLIGHT, text_scale: 1.3,
    settings: Object.assign({}, SETTINGS, { text_size: 'larger' }) }),
  no_chat_id: variant({ screen: 'pre', settings: Object.assign({}, SETTINGS, { discord_offered: false }) }),
};

module.exports = { states, textsFor, TABLE };
