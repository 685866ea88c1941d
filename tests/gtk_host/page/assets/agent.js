// The tests' agent inside every window: announces the page and collects events. The tests
// run their code in the page through the web view itself (the page's content policy allows
// no eval), with `ipc`, `received` and `greeting` at hand. Module script, so it also proves
// that module scripts load from app://.
const ipc = window.__MURMO_IPC__;
const received = [];
const greeting = '你好，世界';  // served as UTF-8: compared by the tests

window.__test = { received, greeting };
document.getElementById('label').textContent = `${ipc.label} · ${greeting}`;

ipc.listen('test:collect', (payload) => received.push(payload));
ipc.invoke('test_page_ready', { href: location.href });
