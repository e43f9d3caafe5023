// The toolbar panel inside the simulator: it polls the Norvane app's panel feed on this computer
// and shows the tracked flight and the airline's EFB. Texts from the feed are set as plain text,
// never as markup.
var FEED_PORT = 39510;
var FEED_URL = 'http://127.0.0.1:' + FEED_PORT;
var ANSWER_MS = 3000;
var BLOCK_MS = 15000;
var STATUS_EVERY_MS = 2000;
var EFB_EVERY_MS = 5000;
var TIMER_MS = 1000;
var LB_PER_KG = 2.20462262185;
var EFB_TABS = ['checklist', 'messages', 'plan'];

function nvPad(n, width) {
  var s = String(n);
  while (s.length < width) s = '0' + s;
  return s;
}

function nvHoursMinutes(minutes) {
  return Math.floor(minutes / 60) + ':' + nvPad(minutes % 60, 2);
}

function nvHas(record, key) {
  return record !== null && typeof record === 'object' && record[key] !== undefined &&
      record[key] !== null;
}

function nvFill(text, values) {
  for (var key in values) {
    if (Object.prototype.hasOwnProperty.call(values, key))
      text = text.split('{' + key + '}').join(String(values[key]));
  }
  return text;
}

function nvElement(tag, className, text) {
  var e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) {
    e.textContent = text;
    e.setAttribute('dir', 'auto');
  }
  return e;
}

class IngamePanelNorvane extends TemplateElement {
  constructor() {
    super();
    this.timer = null;
    this.busy = false;
    this.requestNo = 0;
    this.tab = 'flight';
    this.view = null;
    this.lastStatus = 0;
    this.lastEfb = 0;
    this.ticks = [];
    this.words = {};
    this.builtTab = null;
    this.builtView = null;
  }

  connectedCallback() {
    if (super.connectedCallback) super.connectedCallback();
    var self = this;
    this.frame = this.querySelector('#NorvaneAcarsPanel');
    this.main = this.querySelector('#nvMain');
    this.hiddenLine = this.querySelector('#nvHidden');
    this.body = this.querySelector('#nvBody');
    this.frame.addEventListener('panelActive', function () { self.open(); });
    this.frame.addEventListener('panelInactive', function () { self.close(); });
    var tabs = this.querySelectorAll('.nv-tab');
    for (var i = 0; i < tabs.length; i++) {
      tabs[i].addEventListener('click', function (e) {
        self.setTab(e.currentTarget.getAttribute('data-tab'));
      });
    }
    this.querySelector('#nvChecklist').addEventListener('click', function (e) { self.tap(e); });
    this.body.addEventListener('wheel', function (e) { self.wheel(e); });
    window.addEventListener('resize', function () { self.fit(); });
  }

  word(text) {
    return Object.prototype.hasOwnProperty.call(this.words, text) ? this.words[text] : text;
  }

  // ---------------------------------------------------------------- opening and polling

  open() {
    var self = this;
    if (this.timer !== null) clearInterval(this.timer);
    this.poll();
    this.fit();
    this.timer = setInterval(function () {
      self.fit();
      self.poll();
    }, TIMER_MS);
  }

  close() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  // One request at a time: an answer later than ANSWER_MS counts as a failure and is dropped;
  // a request the browser never ends blocks the next one for BLOCK_MS at most.
  request(method, path, body, done) {
    var self = this;
    var no = ++this.requestNo;
    var finished = false;
    this.busy = true;
    function settle(answer) {
      if (finished) return;
      finished = true;
      clearTimeout(late);
      done(answer);
    }
    function release() {
      clearTimeout(stuck);
      if (self.requestNo === no) self.busy = false;
    }
    var late = setTimeout(function () { settle(null); }, ANSWER_MS);
    var stuck = setTimeout(release, BLOCK_MS);
    var xhr = new XMLHttpRequest();
    xhr.onreadystatechange = function () {
      if (xhr.readyState !== 4) return;
      release();
      var answer = null;
      if (xhr.status === 200) {
        try {
          answer = JSON.parse(xhr.responseText);
        } catch (e) {
          answer = null;
        }
      }
      if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) answer = null;
      settle(answer);
    };
    // A fresh address each time keeps the browser's cache out of the way.
    xhr.open(method, FEED_URL + path + '?t=' + Date.now(), true);
    // A plain-text post needs no preflight request first.
    if (body !== null) xhr.setRequestHeader('Content-Type', 'text/plain');
    xhr.send(body);
  }

  poll() {
    if (this.busy) return;
    var self = this;
    if (this.ticks.length > 0) {
      var tick = this.ticks.shift();
      this.request('POST', '/tick', JSON.stringify(tick), function (answer) {
        if (answer !== null && answer.state !== undefined) {
          self.takeView(answer);
        } else {
          self.lastEfb = 0;
        }
      });
      return;
    }
    var now = Date.now();
    if (this.tab === 'flight') {
      if (now - this.lastStatus < STATUS_EVERY_MS) return;
      this.lastStatus = now;
      this.request('GET', '/status', null, function (answer) { self.showStatus(answer); });
    } else {
      if (now - this.lastEfb < EFB_EVERY_MS) return;
      this.lastEfb = now;
      this.request('GET', '/efb', null, function (answer) {
        if (answer === null) {
          self.view = null;
          self.passAnswer(null);
          if (self.tab !== 'flight') self.showEfb();
        } else {
          self.takeView(answer);
        }
      });
    }
  }

  // The words, the direction and the hidden state of an answer; true when hidden.
  passAnswer(answer) {
    if (answer !== null) {
      this.words = answer.labels && typeof answer.labels === 'object' ? answer.labels : {};
      this.main.setAttribute('dir', typeof answer.dir === 'string' ? answer.dir : 'ltr');
      var named = this.querySelectorAll('[data-word]');
      for (var i = 0; i < named.length; i++)
        named[i].textContent = this.word(named[i].getAttribute('data-word'));
    }
    if (answer !== null && answer.hidden) {
      this.main.style.display = 'none';
      var keys = typeof answer.hotkey === 'string' ? answer.hotkey : '';
      this.hiddenLine.textContent = keys ?
          nvFill(this.word('Norvane is hidden. Press {keys} to show it.'), {keys: keys}) :
          this.word('Norvane is hidden.');
      this.hiddenLine.style.display = '';
      return true;
    }
    this.main.style.display = '';
    this.hiddenLine.style.display = 'none';
    return false;
  }

  // ---------------------------------------------------------------- the Flight tab

  showStatus(status) {
    if (this.passAnswer(status)) return;
    var route = this.querySelector('#nvRoute');
    var phase = this.querySelector('#nvPhase');
    var note = this.querySelector('#nvNote');
    var grid = this.querySelector('#nvGrid');
    var remarks = this.querySelector('#nvRemarks');
    if (status === null || status.state !== 'flying') {
      route.textContent = 'Norvane';
      phase.textContent = '';
      if (status === null) {
        note.textContent = this.word("The Norvane app isn't running.");
      } else if (status.state === 'signed out') {
        note.textContent = this.word('Sign in to the Norvane app.');
      } else {
        note.textContent = this.word('No flight tracked. Start tracking in the Norvane app.');
      }
      note.style.display = '';
      grid.style.display = 'none';
      remarks.textContent = '';
      return;
    }
    route.textContent = String(status.flight || '') + '  ' + String(status.departure || '') +
        ' > ' + String(status.arrival || '');
    phase.textContent = String(status.phase || '').toUpperCase();
    note.textContent = '';
    note.style.display = 'none';
    grid.style.display = '';
    var block = '-';
    if (nvHas(status, 'block_seconds'))
      block = nvHoursMinutes(Math.floor(Number(status.block_seconds) / 60));
    this.querySelector('#nvBlock').textContent = block;
    var altitude = '-';
    if (nvHas(status, 'flight_level')) {
      altitude = 'FL' + nvPad(status.flight_level, 3);
    } else if (nvHas(status, 'altitude_ft')) {
      altitude = status.altitude_ft + ' ft';
    }
    this.querySelector('#nvAltitude').textContent = altitude;
    this.querySelector('#nvSpeed').textContent =
        nvHas(status, 'groundspeed_kt') ? status.groundspeed_kt + ' kt' : '-';
    var checks = Number(status.checks) || 0;
    var checksValue = this.querySelector('#nvChecks');
    checksValue.textContent = checks === 0 ? this.word('none') : String(checks);
    checksValue.className = 'nv-value ' + (checks === 0 ? 'nv-good' : 'nv-bad');
    this.querySelector('#nvLanding').textContent =
        nvHas(status, 'landing_fpm') ? status.landing_fpm + ' fpm' : '-';
    remarks.textContent = '';
    var list = Array.isArray(status.remarks) ? status.remarks.slice().reverse() : [];
    for (var i = 0; i < list.length; i++) {
      var r = list[i];
      var kind = r.kind === 'warning' ? 'nv-warning' : 'nv-remark';
      remarks.appendChild(nvElement('div', kind, String(r.at || '') + '  ' + String(r.text || '')));
    }
  }

  // ---------------------------------------------------------------- the EFB tabs

  // A new EFB view; dropped while ticks are queued, so the screen keeps the pilot's taps.
  takeView(answer) {
    if (this.ticks.length > 0) return;
    if (this.passAnswer(answer)) return;
    this.view = answer;
    if (this.tab !== 'flight') this.showEfb();
  }

  efbNote(view) {
    if (view === null) return this.word("The Norvane app isn't running.");
    switch (view.state) {
      case 'signed out':
        return this.word('Sign in to the Norvane app.');
      case 'loading':
        return this.word('Getting your EFB...');
      case 'offline':
        return this.word("Can't reach the crew centre. Trying again...");
      case 'no flight':
        return this.word('No booked flight.');
      case 'no efb':
        return this.word("Your airline's EFB isn't switched on.");
      case 'ok':
        return view.stale ? this.word('Offline: this is the last copy.') : '';
      default:
        return this.word("The EFB isn't available.");
    }
  }

  pane(tab) {
    return this.querySelector('[data-pane="' + tab + '"]');
  }

  showEfb() {
    var note = this.querySelector('#nvEfbNote');
    var text = this.efbNote(this.view);
    note.textContent = text;
    note.style.display = text ? '' : 'none';
    var ok = this.view !== null && this.view.state === 'ok';
    var key = ok ? JSON.stringify(this.view) : '';
    // An unchanged view keeps the pane, and so its scroll position.
    if (this.builtTab === this.tab && this.builtView === key) return;
    this.builtTab = this.tab;
    this.builtView = key;
    var pane = this.pane(this.tab);
    pane.textContent = '';
    if (!ok) return;
    if (this.tab === 'checklist') this.buildChecklist(pane, this.view.checklist);
    if (this.tab === 'messages') this.buildMessages(pane, this.view.messages);
    if (this.tab === 'plan') this.buildPlan(pane, this.view.plan || {});
  }

  buildChecklist(pane, list) {
    if (!list || typeof list !== 'object') {
      pane.appendChild(nvElement('div', 'nv-note', this.word('No checklist for this flight.')));
      return;
    }
    if (list.state === 'missing') {
      pane.appendChild(nvElement('div', 'nv-note',
          nvFill(this.word('No checklist for this aircraft type {type}.'), {type: list.type || ''})));
      return;
    }
    pane.appendChild(nvElement('div', 'nv-title', String(list.title || '')));
    var phases = Array.isArray(list.phases) ? list.phases : [];
    pane.appendChild(nvElement('div', 'nv-note',
        nvFill(this.word('Phases done: {done} of {total}'),
            {done: list.done || 0, total: list.total || phases.length})));
    var until = typeof list.finish_until === 'string' ? list.finish_until : '';
    if (list.filed && until) {
      pane.appendChild(nvElement('div', 'nv-note', nvFill(this.word(
          'PIREP filed. You can still finish the after-landing phases until {time}z; the others are closed.'),
          {time: until.substring(11, 16)})));
    } else if (list.filed) {
      pane.appendChild(nvElement('div', 'nv-note', this.word('PIREP filed: the checklist is closed.')));
    }
    for (var p = 0; p < phases.length; p++) {
      var phase = phases[p];
      var items = Array.isArray(phase.items) ? phase.items : [];
      var ticked = 0;
      for (var n = 0; n < items.length; n++)
        if (items[n].ticked) ticked++;
      var heading = String(phase.title || '') + '  ' + ticked + '/' + items.length;
      if (phase.done) heading += '  [' + this.word('done') + ']';
      pane.appendChild(nvElement('div', 'nv-phase-head' + (phase.done ? ' nv-good' : ''), heading));
      for (var i = 0; i < items.length; i++) {
        var item = items[i];
        var row = nvElement('div', 'nv-item' + (item.ticked ? ' nv-ticked' : '') +
            (phase.open ? ' nv-open' : ''));
        row.setAttribute('data-key', String(item.key || ''));
        row.setAttribute('data-phase', String(p));
        row.appendChild(nvElement('span', 'nv-box' + (item.ticked ? ' nv-box-ticked' : '')));
        row.appendChild(nvElement('span', 'nv-challenge', String(item.c || '')));
        row.appendChild(nvElement('span', 'nv-leader'));
        row.appendChild(nvElement('span', 'nv-response', String(item.r || '')));
        pane.appendChild(row);
        if (item.auto) pane.appendChild(nvElement('div', 'nv-auto', 'auto: ' + item.auto));
      }
    }
  }

  tap(event) {
    var row = event.target;
    while (row && row !== event.currentTarget && !(row.classList && row.classList.contains('nv-item')))
      row = row.parentNode;
    if (!row || row === event.currentTarget) return;
    var list = this.view !== null ? this.view.checklist : null;
    if (!list || !Array.isArray(list.phases)) return;
    var phase = list.phases[Number(row.getAttribute('data-phase'))];
    if (!phase || !phase.open) return;
    var key = row.getAttribute('data-key');
    var now = null;
    for (var p = 0; p < list.phases.length; p++) {
      var items = Array.isArray(list.phases[p].items) ? list.phases[p].items : [];
      for (var i = 0; i < items.length; i++) {
        if (items[i].key !== key) continue;
        if (now === null) now = !items[i].ticked;
        items[i].ticked = now;
      }
    }
    if (now === null) return;
    this.showEfb();
    this.ticks.push({booking_id: this.view.booking_id, keys: [key], ticked: now});
    this.poll();
  }

  buildMessages(pane, messages) {
    var list = Array.isArray(messages) ? messages : [];
    if (list.length === 0) {
      pane.appendChild(nvElement('div', 'nv-note', this.word('No messages yet.')));
      return;
    }
    for (var i = 0; i < list.length; i++) {
      var m = list[i];
      var datalink = m.kind === 'datalink';
      var from = String(m.from || '') || this.word(datalink ? 'Datalink' : 'Dispatch');
      var at = typeof m.at === 'string' && m.at.length >= 16 ? m.at.substring(11, 16) + 'Z' : '';
      var block = nvElement('div', 'nv-message');
      block.appendChild(nvElement('div', 'nv-from' + (datalink ? ' nv-datalink' : ''), from + '  ' + at));
      block.appendChild(nvElement('div', 'nv-text', String(m.text || '')));
      pane.appendChild(block);
    }
  }

  planRow(pane, label, value) {
    if (!value) return;
    var row = nvElement('div', 'nv-row');
    row.appendChild(nvElement('span', 'nv-label', this.word(label)));
    row.appendChild(nvElement('span', 'nv-value', value));
    pane.appendChild(row);
  }

  blockFuel(plan) {
    var kg = Number(plan.block_fuel_kg) || 0;
    if (kg === 0) return '';
    if (plan.weight_unit !== 'lb') return kg + ' kg';
    var lb = Number(plan.block_fuel_lb) || 0;
    // A plan made in pounds keeps its pounds.
    if (lb && Math.round(lb / LB_PER_KG) === Math.round(kg)) return lb + ' lb';
    return Math.round(kg * LB_PER_KG) + ' lb';
  }

  buildPlan(pane, plan) {
    var flight = String(plan.flight || '');
    var callsign = String(plan.callsign || '');
    this.planRow(pane, 'Flight', callsign && callsign !== flight ? flight + ' (' + callsign + ')' : flight);
    var airport = function (code, name) {
      code = String(code || '');
      name = String(name || '');
      return code && name ? code + ' ' + name : code || name;
    };
    this.planRow(pane, 'From', airport(plan.departure, plan.departure_name));
    this.planRow(pane, 'To', airport(plan.arrival, plan.arrival_name));
    this.planRow(pane, 'Alternate', String(plan.alternate || ''));
    this.planRow(pane, 'Aircraft', String(plan.aircraft || ''));
    var cruise = Number(plan.cruise_ft) || 0;
    this.planRow(pane, 'Cruise', cruise ? 'FL' + nvPad(Math.round(cruise / 100), 3) : '');
    this.planRow(pane, 'Block fuel', this.blockFuel(plan));
    if (nvHas(plan, 'enroute_minutes')) {
      this.planRow(pane, 'Enroute time', nvHoursMinutes(Math.round(Number(plan.enroute_minutes))));
    } else if (nvHas(plan, 'block_minutes')) {
      this.planRow(pane, 'Block time', nvHoursMinutes(Math.round(Number(plan.block_minutes))));
    }
    if (nvHas(plan, 'distance_nm')) this.planRow(pane, 'Distance', plan.distance_nm + ' nm');
    if (plan.route) {
      pane.appendChild(nvElement('div', 'nv-label nv-route-label', this.word('Route')));
      pane.appendChild(nvElement('div', 'nv-route', String(plan.route)));
    }
  }

  // ---------------------------------------------------------------- tabs, fitting, wheel

  setTab(tab) {
    if (tab !== 'flight' && EFB_TABS.indexOf(tab) < 0) return;
    this.tab = tab;
    var tabs = this.querySelectorAll('.nv-tab');
    for (var i = 0; i < tabs.length; i++)
      tabs[i].classList.toggle('active', tabs[i].getAttribute('data-tab') === tab);
    var panes = this.querySelectorAll('.nv-pane');
    for (var n = 0; n < panes.length; n++)
      panes[n].style.display = panes[n].getAttribute('data-pane') === tab ? '' : 'none';
    this.fit();
    if (tab === 'flight') {
      this.querySelector('#nvEfbNote').style.display = 'none';
    } else {
      this.showEfb();
      this.lastEfb = 0;
    }
    this.poll();
  }

  // The frame gives its content no height: the body takes the room down to the frame's bottom.
  fit() {
    var top = this.body.getBoundingClientRect().top;
    var bottom = Math.max(this.frame.getBoundingClientRect().bottom, window.innerHeight);
    var room = bottom - top - 6;
    if (room >= 40) this.body.style.height = room + 'px';
  }

  wheel(event) {
    var step = event.deltaY;
    if (event.deltaMode === 1) step *= 20;
    if (event.deltaMode === 2) step *= this.body.clientHeight;
    this.body.scrollTop += step;
    event.preventDefault();
    event.stopPropagation();
  }
}

window.customElements.define('ingamepanel-norvane-acars', IngamePanelNorvane);
checkAutoload();
