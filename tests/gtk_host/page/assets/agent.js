// The tests' agent inside every window: runs the code the test sends with "test:eval" and
// answers through the bridge with "test_result". Module script, so it also proves that
// module scripts load from app://.
const ipc = window.__MURMO_IPC__;
const received = [];
const greeting = '你好，世界';  // served as UTF-8: compared by the tests

document.getElementById('label').textContent = `${ipc.label} · ${greeting}`;

ipc.listen('test:eval', async ({ id, code }) => {
  let result;
  try {
    const run = new Function('ipc', 'received', 'greeting', `return (async () => { ${code} })();`);
    const value = await run(ipc, received, greeting);
    result = { id, ok: true, value: value === undefined ? null : value };
  } catch (error) {
    result = { id, ok: false, error: error !== null && typeof error === 'object' && 'message' in error ? error.message : String(error) };
  }
  ipc.invoke('test_result', result);
});

ipc.listen('test:collect', (payload) => received.push(payload));
ipc.invoke('test_page_ready', { href: location.href });
