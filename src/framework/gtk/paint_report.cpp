/*
 * Supplies the script that reports a page's first drawn content to its window. Its check runs at
 * document start, on each visibility change and, while the body is still empty, on each change to
 * the document's tree. The observer lasts only until content is found, and `due` folds repeated
 * triggers into one report while the two frames are pending. Visibility is tested again before
 * posting, so a page hidden in the meantime stays silent.
 */
#include "framework/gtk/paint_report.hpp"

namespace murmo::framework::gtk {

namespace {

// Everything it uses is taken before the page's own scripts run. A page can at most report
// early, which only lets its window show sooner.
constexpr const char* kScript = R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.painted;
  if (!handler) return;
  const post = Function.prototype.bind.call(handler.postMessage, handler);
  const nextFrame = window.requestAnimationFrame.bind(window);
  const Observer = window.MutationObserver;
  const TEXT = 3;
  const ELEMENT = 1;
  let due = false;
  let watcher = null;
  // Drawn content: text in the body, or an element of it that holds something. The page's
  // root before its view has rendered is an empty element.
  const hasContent = () => {
    const body = document.body;
    if (!body) return false;
    for (let node = body.firstChild; node; node = node.nextSibling) {
      if (node.nodeType === TEXT && /\S/.test(node.data)) return true;
      if (node.nodeType === ELEMENT && node.firstChild && node.localName !== 'script' && node.localName !== 'template') {
        return true;
      }
    }
    return false;
  };
  const report = () => {
    if (due || document.visibilityState !== 'visible') return;
    if (!hasContent()) {
      if (!watcher) {
        watcher = new Observer(report);
        watcher.observe(document, { childList: true, subtree: true });
      }
      return;
    }
    if (watcher) {
      watcher.disconnect();
      watcher = null;
    }
    due = true;
    nextFrame(() => nextFrame(() => {
      due = false;
      if (document.visibilityState === 'visible') post('painted');
    }));
  };
  document.addEventListener('visibilitychange', report);
  report();
})();)JS";

}  // namespace

// The string is built on the first call and kept until the program ends, so the reference stays
// valid. The script spells out the handler's name itself, so it must change together with
// kPaintedHandlerName, and it gives up at once if that handler is not registered when it starts.
const std::string& paint_report_script() {
    static const std::string script = kScript;
    return script;
}

}  // namespace murmo::framework::gtk
