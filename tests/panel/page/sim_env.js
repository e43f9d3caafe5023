// A stand-in for the simulator's in-game page environment, run before the panel page: the
// template base class, the panel frame with its open and close events, the autoload call, and
// the loader that runs the scripts the page names with `import-script`.
(function () {
  class TemplateElement extends HTMLElement {
    connectedCallback() {}
  }
  window.TemplateElement = TemplateElement;
  window.checkAutoload = function () { window.nvAutoloaded = true; };
  customElements.define('ingame-ui', class extends HTMLElement {});

  // The test opens and closes the panel as the simulator does.
  window.nvPanel = function (active) {
    const frame = document.getElementById('NorvaneAcarsPanel');
    frame.dispatchEvent(new Event(active ? 'panelActive' : 'panelInactive'));
  };

  function loadNext(scripts, i) {
    if (i >= scripts.length) {
      window.nvLoaded = true;
      return;
    }
    const s = document.createElement('script');
    s.src = scripts[i].getAttribute('import-script');
    s.onload = s.onerror = function () { loadNext(scripts, i + 1); };
    document.head.appendChild(s);
  }
  document.addEventListener('DOMContentLoaded', function () {
    loadNext(Array.from(document.querySelectorAll('script[import-script]')), 0);
  });
})();
