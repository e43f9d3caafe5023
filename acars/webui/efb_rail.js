// The side rail laid over an EFB page shown in the window: links back to the program's pages.
// The program runs this text in the outside page, then calls norvaneRail(record); later it
// calls norvaneRailUnread(count). Drawn in a shadow root so the page's styles cannot reach it.
(function () {
  'use strict';
  const WIDTH = 76;
  let host = null;
  let badge = null;

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  const CSS = `
    :host { all: initial; }
    nav { position: fixed; top: 0; bottom: 0; width: ${WIDTH}px; z-index: 2147483647;
      display: flex; flex-direction: column; gap: 4px; padding: 10px 6px; box-sizing: border-box;
      background: #060a13; border-inline-end: 1px solid #1f2b45;
      font: 600 11px/1.2 Inter, 'IBM Plex Sans Arabic', system-ui, sans-serif; }
    nav.ltr { left: 0; } nav.rtl { right: 0; }
    a { position: relative; display: block; padding: 10px 2px; border-radius: 10px; color: #97a3bb;
      text-decoration: none; text-align: center; }
    a:hover, a:focus-visible { color: #dbe3f0; background: #0d1424; outline: none; }
    a[aria-current] { color: #dbe3f0; background: #121b30; }
    .badge { display: block; width: fit-content; min-width: 16px; margin: 3px auto 0; padding: 0 4px;
      box-sizing: border-box; border-radius: 999px; background: #6cb4ff; color: #06101f;
      font-size: 10px; line-height: 16px; }
    .badge[hidden] { display: none; }`;

  function setUnread(count) {
    if (!badge) return;
    const n = Math.max(0, Math.floor(Number(count) || 0));
    badge.textContent = String(n);
    badge.hidden = n === 0;
  }

  window.norvaneRail = function (record) {
    if (host) host.remove();
    const r = record || {};
    const rtl = !!r.rtl;
    host = el('div');
    host.id = 'norvane-rail';
    const root = host.attachShadow({ mode: 'open' });
    root.appendChild(el('style', '', CSS));
    const nav = el('nav', rtl ? 'rtl' : 'ltr');
    nav.setAttribute('dir', rtl ? 'rtl' : 'ltr');
    nav.setAttribute('lang', String(r.lang || 'en'));
    badge = null;
    for (const item of r.items || []) {
      const name = String(item[0]);
      const a = el('a', '', String(item[1]));
      if (name === 'efb') {
        a.setAttribute('aria-current', 'page');
        a.href = '#';
        a.addEventListener('click', (e) => e.preventDefault());
      } else {
        a.href = String(r.home || '') + '#' + name;
      }
      if (name === 'dispatch') {
        badge = el('span', 'badge');
        a.appendChild(badge);
      }
      nav.appendChild(a);
    }
    root.appendChild(nav);
    // Room for the rail, so it covers none of the page.
    document.documentElement.style.setProperty(rtl ? 'margin-right' : 'margin-left', WIDTH + 'px', 'important');
    (document.body || document.documentElement).appendChild(host);
    setUnread(r.unread);
  };

  window.norvaneRailUnread = setUnread;
})();
