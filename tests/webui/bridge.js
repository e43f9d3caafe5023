// Stand-in for the program's bridge: answers the recorded page state named by the address's
// `state` query, the page texts (`texts`: en, ar or marked), records every other call in
// window.testCalls and answers it {ok:true}. window.testOutside makes every call answer null,
// as while an outside page is shown; window.testTextsAsked counts the texts fetched.
(function () {
  'use strict';
  const query = new URLSearchParams(location.search);
  let state = null;
  let texts = null;
  window.testCalls = [];
  window.testOutside = false;
  window.testTextsAsked = 0;
  window.testSetState = (next) => { state = next; };
  window.testState = () => state;
  const fixture = '/fixture?state=' + encodeURIComponent(query.get('state') || 'signin') +
    '&texts=' + encodeURIComponent(query.get('texts') || 'en');
  const ready = fetch(fixture).then((r) => r.json()).then((f) => { state = f.state; texts = f.texts; });
  window.acars = {
    ready,
    call(name, ...args) {
      if (window.testOutside) return Promise.resolve(null);
      if (name === 'state') return Promise.resolve(JSON.parse(JSON.stringify(state)));
      if (name === 'texts') { window.testTextsAsked += 1; return Promise.resolve(texts); }
      window.testCalls.push([name, ...args]);
      return Promise.resolve({ ok: true });
    },
  };
})();
