// The page's side of the page bridge. `acars.ready` settles once the channel to the program is
// open; `acars.call(name, ...args)` answers a promise of the program's answer: the page state
// for 'state', the texts map for 'texts', the result record for every other call, and null
// while an outside page is shown. A state the same as the last is the very object answered then.
(function () {
  'use strict';
  const waiting = new Map();
  let next = 1;
  let bridge = null;
  // The last state the program sent and its serial: a poll that names it is answered "the same"
  // without the text.
  let held = { serial: 0, state: null };

  function open(resolve, reject) {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
      reject(new Error('This page runs only inside the ACARS window.'));
      return;
    }
    new QWebChannel(qt.webChannelTransport, (channel) => {
      bridge = channel.objects.bridge;
      bridge.answered.connect((id, text) => {
        const call = waiting.get(id);
        if (!call) return;
        waiting.delete(id);
        try {
          call.resolve(JSON.parse(text));
        } catch (error) {
          call.reject(error);
        }
      });
      bridge.stated.connect((id, serial, text) => {
        const call = waiting.get(id);
        if (!call || !call.had) return;
        waiting.delete(id);
        if (text === '') {
          // Only ever the serial the call named; another is an answer meant for an earlier load.
          if (serial === call.had.serial) call.resolve(call.had.state);
          else call.reject(new Error('The state answer is not for this page.'));
          return;
        }
        try {
          held = { serial, state: JSON.parse(text) };
          call.resolve(held.state);
        } catch (error) {
          call.reject(error);
        }
      });
      resolve();
    });
  }

  const ready = new Promise((resolve, reject) => {
    if (typeof QWebChannel === 'function') {
      open(resolve, reject);
      return;
    }
    const script = document.createElement('script');
    script.src = 'qrc:///qtwebchannel/qwebchannel.js';
    script.onload = () => open(resolve, reject);
    script.onerror = () => reject(new Error('The page bridge did not load.'));
    document.head.appendChild(script);
  });

  function call(name, ...args) {
    return ready.then(
      () =>
        new Promise((resolve, reject) => {
          const id = next++;
          if (String(name) === 'state') {
            waiting.set(id, { resolve, reject, had: held });
            bridge.state(id, held.serial);
            return;
          }
          waiting.set(id, { resolve, reject });
          bridge.call(id, String(name), JSON.stringify(args));
        }),
    );
  }

  window.acars = Object.freeze({ ready, call });
})();
