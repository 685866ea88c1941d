import { FrontendHarness } from './harness/browser';
import { buildMountPage } from './harness/mountBuild';
const harness = await FrontendHarness.start(await buildMountPage());
for (const mode of ['chunks', 'one', 'chunks', 'one']) {
const win = await harness.open({ viewport: { width: 1000, height: 500 }, path: '/index.html?component=terminal',
  handlers: { terminal_spawn: { value: null }, terminal_resize: { value: null }, terminal_write: { value: null }, terminal_kill: { value: null } } });
await win.page.locator('.xterm-rows').waitFor();
await new Promise((r) => setTimeout(r, 500));
const result = await win.page.evaluate(async (mode) => {
  const text = Array.from({ length: 300000 }, (_, i) => `${i + 1}\r\n`).join('');
  const bytes = new TextEncoder().encode(text);
  const chunks: number[][] = [];
  const size = mode === 'one' ? bytes.length : 4096;
  for (let i = 0; i < bytes.length; i += size) chunks.push(Array.from(bytes.subarray(i, i + size)));
  const fake = (globalThis as any).__fake;
  let frames = 0; const countFrames = () => { frames++; requestAnimationFrame(countFrames); }; requestAnimationFrame(countFrames);
  const start = performance.now();
  for (const chunk of chunks) fake.emit('terminal:data', chunk);
  const emitted = performance.now() - start;
  await new Promise<void>((resolve) => { const check = () => ([...document.querySelectorAll('.xterm-rows > div')].some((r) => r.textContent!.trim() === '300000') ? resolve() : setTimeout(check, 2)); check(); });
  return { mode, emitted, shown: performance.now() - start, frames };
}, mode);
console.log(JSON.stringify(result));
await win.context.close();
}
await harness.stop();
