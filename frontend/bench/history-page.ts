// How the history page copes with a long history: 1,000 and 10,000 records side by side.
// Timed in the page, from the click to the frame that shows the result being painted:
//   open, painted: choosing "历史记录" in the sidebar until the page with its first records is
//                  painted
//   open, all:     the same until every record is in the page (the rest follow in chunks)
//   delete:        the trash button of the first record until the page shows the list
//                  without it (the fake answers at once; the re-read of the stored list is
//                  included), and of that the page's own part: from the answer of the
//                  settings update until painted
// Prints the median and the slowest of several runs per size.
//   npm run bench   (builds the page first; Debian's Chromium, headless)
import { FrontendHarness } from '../tests/harness/browser';
import { READY_MAIN_HANDLERS } from '../tests/harness/mainWindow';

const SIZES = [1000, 10_000];
const RUNS = 5;

function records(count: number): unknown[] {
  const now = Date.now();
  return Array.from({ length: count }, (_, i) => {
    const chat = i % 5 === 4;
    const text = `第 ${i} 条记录：明天上午十点在三楼会议室开周会，记得带上上周的数据和新版的原型。`;
    return {
      id: `${now - i * 60_000}-${i.toString(36).padStart(6, '0')}`,
      createdAt: new Date(now - i * 600_000).toISOString(),
      recordType: chat ? 'chat' : 'transcription',
      rawText: chat ? '那周末呢' : text,
      polishedText: chat ? null : text,
      injectedText: chat ? '' : text,
      chatTurns: chat
        ? [
            { role: 'user', content: '明天天气怎么样' },
            { role: 'assistant', content: '明天晴，最高 18 度。' },
            { role: 'user', content: '那周末呢' },
            { role: 'assistant', content: '周末有小雨，记得带伞。' },
          ]
        : [],
      durationSeconds: 4,
    };
  });
}

const harness = await FrontendHarness.start();
try {
  const defaults = await harness.nativeDefaults();

  const results: Record<number, { open: number[]; all: number[]; remove: number[]; own: number[] }> = {};
  for (const size of SIZES) {
    const config = structuredClone(defaults);
    config.general.onboardingCompleted = true;
    config.history.records = records(size);
    const win = await harness.open({
      label: 'main',
      config,
      handlers: READY_MAIN_HANDLERS,
    });
    await win.page.getByTestId('main-shell').waitFor();
    await win.page.waitForFunction(() => (globalThis as any).__fake.callsOf('get_config').length > 0);
    await win.page.waitForTimeout(500);

    results[size] = await win.page.evaluate(
      async ({ runs, count }) => {
        const painted = () =>
          new Promise<number>((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
        const navButton = (label: string) => [...document.querySelectorAll('nav button')].find((b) => b.textContent?.trim() === label) as HTMLElement;
        const shown = () => document.querySelectorAll('[data-testid="history-record"]');
        const until = async (done: () => boolean) => {
          while (!done()) await new Promise((resolve) => setTimeout(resolve, 0));
        };
        const open: number[] = [];
        const all: number[] = [];
        const remove: number[] = [];
        const own: number[] = [];
        // When the last settings update was answered (as the page receives it).
        let updateAnswered = 0;
        const ipc = (globalThis as any).__MURMO_IPC__;
        const invoke = ipc.invoke;
        ipc.invoke = (cmd: string, args: unknown) => {
          const answer = invoke(cmd, args);
          if (cmd === 'update_config') answer.then(() => (updateAnswered = performance.now()));
          return answer;
        };
        for (let run = 0; run < runs; run++) {
          navButton('总览').click();
          await until(() => shown().length === 0);
          await painted();
          const start = performance.now();
          navButton('历史记录').click();
          await until(() => shown().length > 0);
          open.push((await painted()) - start);
          await until(() => shown().length === count - run);
          all.push((await painted()) - start);

          const first = shown()[0].getAttribute('data-record-id');
          const began = performance.now();
          (shown()[0].querySelector('[title="删除记录"]') as HTMLElement).click();
          await until(() => shown()[0]?.getAttribute('data-record-id') !== first);
          const done = await painted();
          remove.push(done - began);
          own.push(done - updateAnswered);
          // The page's reload after the announcement comes next; let it pass before the next run.
          await new Promise((resolve) => setTimeout(resolve, 300));
        }
        return { open, all, remove, own };
      },
      { runs: RUNS, count: size },
    );
    await win.context.close();
  }

  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const ms = (value: number) => `${value.toFixed(0)} ms`;
  const column = (text: string, width: number) => text.padStart(width);
  console.log(`history page, ${RUNS} runs per size, median (slowest)`);
  console.log('targets: 10,000 painted under 1 s and within 12× of 1,000; delete → redraw under 500 ms');
  console.log(
    `${'records'.padEnd(9)}${column('open → painted', 22)}${column('open → all in page', 22)}${column('delete → redraw', 22)}${column('of it after the answer', 26)}`,
  );
  for (const size of SIZES) {
    const { open, all, remove, own } = results[size];
    const cell = (values: number[], width = 22) => column(`${ms(median(values))} (${ms(Math.max(...values))})`, width);
    console.log(`${String(size).padEnd(9)}${cell(open)}${cell(all)}${cell(remove)}${cell(own, 26)}`);
  }
  const ratio = (pick: (r: (typeof results)[number]) => number[]) => (median(pick(results[10_000])) / median(pick(results[1000]))).toFixed(2);
  console.log(`10,000 / 1,000 (medians): painted ${ratio((r) => r.open)}, all in page ${ratio((r) => r.all)}, delete ${ratio((r) => r.remove)}`);
} finally {
  await harness.stop();
}
