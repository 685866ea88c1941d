// How fast the chat window follows a streamed reply: 2,000 `chat:delta` events build a reply
// of 20,000 characters; each is timed from its emission until the frame showing it has been
// painted, one at a time. Headless Chromium draws frames on a 60 Hz clock, so the wall-clock
// figure includes the wait for the next frame; the work figure leaves that wait out. Prints
// the median and 95th percentile of the first and the last 100.
//   npm run bench   (builds the page first; Debian's Chromium, headless)
import { FrontendHarness } from '../tests/harness/browser';

const DELTAS = 2000;
const REPLY_LENGTH = 20_000;
const WINDOW = 100;

const harness = await FrontendHarness.start();
try {
  const win = await harness.open({ label: 'chat', viewport: { width: 360, height: 480 } });
  await win.page.locator('[data-view="ChatWindow"]').waitFor();
  await win.page.waitForFunction(() => (globalThis as any).__fake.listenerCount('chat:delta') > 0);
  await win.emit('session:state_changed', {
    state: 'ready',
    isChat: true,
    chatHistory: [
      { role: 'user', content: '写一篇关于城市夜景的长文' },
      { role: 'assistant', content: '好的。' },
      { role: 'user', content: '再长一些，分段写' },
    ],
  });
  await win.emit('session:state_changed', { state: 'processing', isChat: true });
  // The window has faded in before the reply starts.
  await win.page.waitForTimeout(500);

  const { total, work } = await win.page.evaluate(
    async ({ deltas, length }) => {
      const piece = '夜色里的城市像一条河，灯光 flows on。\n';
      const text = piece.repeat(Math.ceil(length / piece.length)).slice(0, length);
      const area = document.querySelector('[data-testid="chat-messages"]')!;
      // The moment the reply's new text is in the document (the end of the view's update).
      let committed: number | null = null;
      new MutationObserver(() => {
        committed ??= performance.now();
      }).observe(area, { subtree: true, childList: true, characterData: true });
      const nextTask = () => new Promise<number>((resolve) => setTimeout(() => resolve(performance.now()), 0));
      const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(() => resolve(performance.now())));
      await nextFrame();
      await nextTask();
      const total: number[] = [];
      const work: number[] = [];
      let sent = 0;
      for (let i = 0; i < deltas; i++) {
        const upTo = Math.round(((i + 1) * length) / deltas);
        const delta = text.slice(sent, upTo);
        sent = upTo;
        committed = null;
        const start = performance.now();
        (globalThis as any).__fake.emit('chat:delta', { delta, accumulated: text.slice(0, upTo) });
        while (committed === null) await nextTask();
        // The frame's own work (style, layout, paint) runs right after its animation-frame
        // callbacks and before the next task.
        const frame = await nextFrame();
        const painted = await nextTask();
        total.push(painted - start);
        work.push(committed - start + (painted - frame));
      }
      const bubble = [...document.querySelectorAll('[data-role="assistant"]')].at(-1)?.lastElementChild;
      const shown = [...(bubble?.children ?? [])].map((block) => block.textContent).join('\n');
      if (shown !== text) throw new Error(`the reply shown (${shown.length} characters) is not the reply sent`);
      return { total, work };
    },
    { deltas: DELTAS, length: REPLY_LENGTH },
  );

  const figures = (values: number[]) => {
    const sorted = [...values].sort((a, b) => a - b);
    const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
    return { median: (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2, p95: at(0.95) };
  };
  const ms = (value: number) => `${value.toFixed(2)} ms`;
  const report = (title: string, values: number[]) => {
    const first = figures(values.slice(0, WINDOW));
    const last = figures(values.slice(-WINDOW));
    console.log(title);
    console.log(`  first ${WINDOW}: median ${ms(first.median)}, p95 ${ms(first.p95)}`);
    console.log(`  last ${WINDOW}:  median ${ms(last.median)}, p95 ${ms(last.p95)}`);
    console.log(`  last/first median: ${(last.median / first.median).toFixed(2)}`);
  };
  console.log(`chat:delta, ${DELTAS} deltas building a reply of ${REPLY_LENGTH} characters; targets: p95 under 16 ms, last/first median under 3`);
  report('emit → painted, the page’s own work (update in the document, then the frame’s style, layout and paint):', work);
  report('emit → painted, wall clock (includes waiting for the next frame of the 60 Hz frame clock):', total);
} finally {
  await harness.stop();
}
