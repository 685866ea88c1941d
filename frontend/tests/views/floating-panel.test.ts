import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow, type OpenOptions } from '../harness/browser';
import { callsOf, screenshotDir, settlePage, until, waitForCalls } from '../harness/wait';

let harness: FrontendHarness;
before(async () => {
  harness = await FrontendHarness.start();
});
after(async () => {
  await harness?.stop();
});

const OLD_RECORD = {
  id: '1700000000000-aaaaaa',
  createdAt: '2023-11-14T22:13:20.000Z',
  recordType: 'transcription',
  rawText: 'old',
  polishedText: null,
  injectedText: 'old',
  chatTurns: [],
};

async function openPanel(options: OpenOptions = {}): Promise<AppWindow> {
  const win = await harness.open({
    label: 'floating',
    clock: true,
    viewport: { width: 120, height: 40 },
    handlers: {
      abort_tool_execution: { value: null },
      floating_deactivate: { value: null },
      show_floating_noactivate: { value: null },
      hide_floating: { value: null },
      inject_text: { value: { success: true, method: 'clipboard', error: null } },
      cancel_session: { value: null },
      ...options.handlers,
    },
    ...options,
  });
  await win.page.locator('[data-view="FloatingPanel"]').waitFor();
  await until(() => win.page.evaluate(() => (globalThis as any).__fake.listenerCount('session:state_changed') > 0), 'listeners');
  return win;
}

const pill = (win: AppWindow) => win.page.locator('[data-testid="floating-pill"]');
const pillContent = (win: AppWindow) => pill(win).getAttribute('data-content');

async function recordSession(win: AppWindow, chunks: string[]): Promise<void> {
  await win.emit('session:state_changed', { state: 'recording' });
  for (const text of chunks) await win.emit('stt:transcript_chunk', { text, segment_id: 0, is_final: true, duration_ms: 300 });
  await win.emit('session:state_changed', { state: 'processing' });
}

describe('floating panel: showing a recording', () => {
  it('a new recording stops old tool runs, keeps the focus elsewhere, resizes and shows the pill', async () => {
    const win = await openPanel();
    await win.emit('session:state_changed', { state: 'recording' });
    await waitForCalls(win, 'show_floating_noactivate');
    const cmds = (await win.calls()).map((call) => call.cmd).filter((cmd) => cmd !== 'app_is_ready');
    assert.deepEqual(cmds.slice(0, 3), ['abort_tool_execution', 'floating_deactivate', 'plugin:window|set_size']);
    assert.equal(cmds.at(-1), 'show_floating_noactivate', 'shown after it was given its size');
    const sizes = (await callsOf(win, 'plugin:window|set_size')).map((call) => [call.args.width, call.args.height]);
    assert.ok(sizes.length >= 2 && sizes.every(([w, h]) => w === 120 && h === 40), JSON.stringify(sizes));
    assert.equal(await pillContent(win), 'recording');
    assert.equal(await pill(win).getAttribute('title'), '双击取消');
    assert.equal(await win.page.locator('[data-testid="recording-bars"] span').count(), 7);

    mkdirSync(screenshotDir(), { recursive: true });
    await win.page.clock.runFor(400);
    await pill(win).screenshot({ path: path.join(screenshotDir(), 'floating-recording.png'), omitBackground: true });
    await win.emit('session:state_changed', { state: 'processing' });
    assert.equal(await pillContent(win), 'busy');
    await pill(win).screenshot({ path: path.join(screenshotDir(), 'floating-processing.png'), omitBackground: true });
    await win.context.close();
  });

  // A page that starts late is handed what the session sent before it listened, all at once:
  // the pill shows for a session still running and never for one that is already over.
  it('a session handed over at once shows the pill only while it still runs', async () => {
    const chunk = { text: '好', segment_id: 0, is_final: true, duration_ms: 300 };
    const cases = [
      { name: 'still recording', events: [['recording'], ['chunk']], shown: true, content: 'recording' },
      { name: 'being prepared', events: [['recording'], ['chunk'], ['processing']], shown: true, content: 'busy' },
      { name: 'cancelled', events: [['recording'], ['chunk'], ['idle']], shown: false, content: null },
      { name: 'over', events: [['recording'], ['processing'], ['idle']], shown: false, content: null },
    ];
    for (const c of cases) {
      const win = await openPanel();
      const events = c.events.map(([state]) =>
        state === 'chunk' ? ['stt:transcript_chunk', chunk] : ['session:state_changed', { state }],
      );
      await win.page.evaluate((list) => {
        for (const [event, payload] of list) (globalThis as any).__fake.emit(event, payload);
      }, events);
      await settlePage(win);
      await win.page.clock.runFor(1000);
      assert.equal((await callsOf(win, 'show_floating_noactivate')).length > 0, c.shown, c.name);
      if (c.content === null) assert.equal(await pill(win).count(), 0, c.name);
      else assert.equal(await pillContent(win), c.content, c.name);
      assert.equal((await callsOf(win, 'hide_floating')).length + (await callsOf(win, 'inject_text')).length, 0, c.name);
      await win.context.close();
    }
  });

  it('chat sessions never show the pill nor call anything', async () => {
    const win = await openPanel();
    for (const state of ['recording', 'processing', 'ready', 'idle']) {
      await win.emit('session:state_changed', { state, isChat: true, polishedText: 'answer', chatHistory: [] });
    }
    await win.page.clock.runFor(1000);
    const cmds = (await win.calls()).map((call) => call.cmd).filter((cmd) => cmd !== 'app_is_ready');
    assert.deepEqual(cmds, []);
    assert.equal(await pill(win).count(), 0);
    await win.context.close();
  });
});

describe('floating panel: finishing a dictation', () => {
  it('inserts the transcript, then appends its record', async () => {
    const cases = [
      { chunks: ['你', '好'], ready: { state: 'ready', durationSeconds: 2.5 }, injected: '你好', polished: null },
      { chunks: ['你', '好'], ready: { state: 'ready', durationSeconds: 2.5, polishedText: '' }, injected: '你好', polished: null },
      { chunks: ['ni', 'hao'], ready: { state: 'ready', durationSeconds: 1, polishedText: '你好。' }, injected: '你好。', polished: '你好。' },
      { chunks: ['😀'], ready: { state: 'ready' }, injected: '😀', polished: null },
    ];
    for (const c of cases) {
      const win = await openPanel({ config: { history: { records: [OLD_RECORD] } } });
      await recordSession(win, c.chunks);
      await win.emit('session:state_changed', c.ready);
      const [append] = await waitForCalls(win, 'append_history_record');
      assert.deepEqual((await callsOf(win, 'inject_text')).map((call) => call.args), [{ text: c.injected }]);
      const cmds = (await win.calls()).map((call) => call.cmd);
      assert.ok(cmds.indexOf('inject_text') < cmds.indexOf('append_history_record'), 'the record is written after the insertion');
      // The page sends the record alone: the stored history never travels.
      assert.deepEqual(cmds.filter((cmd) => cmd === 'get_config' || cmd === 'update_config'), []);

      assert.deepEqual(Object.keys(append.args), ['record']);
      const record = append.args.record as any;
      const raw = c.chunks.join('');
      const expectedKeys = ['id', 'createdAt', 'recordType', 'rawText', 'polishedText', 'injectedText', 'chatTurns'];
      if ('durationSeconds' in c.ready) expectedKeys.push('durationSeconds');
      assert.deepEqual(Object.keys(record), expectedKeys);
      assert.match(record.id, /^\d{13}-[0-9a-z]{6}$/);
      assert.equal(Number(record.id.split('-')[0]), Date.parse(record.createdAt));
      assert.match(record.createdAt, /^2026-03-14T01:00:\d\d\.\d{3}Z$/);
      assert.deepEqual(
        { ...record, id: undefined, createdAt: undefined },
        {
          id: undefined,
          createdAt: undefined,
          recordType: 'transcription',
          rawText: raw,
          polishedText: c.polished,
          injectedText: c.injected,
          chatTurns: [],
          ...('durationSeconds' in c.ready ? { durationSeconds: c.ready.durationSeconds } : {}),
        },
      );
      await win.context.close();
    }
  });

  it('a blank result cancels once and writes nothing, even when a chunk arrives meanwhile', async () => {
    const win = await openPanel({ handlers: { cancel_session: { defer: true } } });
    await recordSession(win, ['  ', '\n']);
    await win.emit('session:state_changed', { state: 'ready', durationSeconds: 1, polishedText: '   ' });
    await waitForCalls(win, 'cancel_session');
    await win.emit('stt:transcript_chunk', { text: 'late', segment_id: 1, is_final: true, duration_ms: 10 });
    await win.page.clock.runFor(50);
    const [cancelIndex] = await win.page.evaluate(() => (globalThis as any).__fake.pending());
    await win.page.evaluate((i) => (globalThis as any).__fake.settle(i, { value: null }), cancelIndex);
    await win.emit('session:state_changed', { state: 'idle' });
    await win.page.clock.runFor(500);
    assert.equal((await callsOf(win, 'cancel_session')).length, 1);
    assert.equal((await callsOf(win, 'inject_text')).length, 0);
    assert.equal((await callsOf(win, 'append_history_record')).length, 0);
    assert.equal((await callsOf(win, 'hide_floating')).length, 1);
    await win.context.close();
  });

  it('hides 400 ms after the session is over, not before', async () => {
    const win = await openPanel();
    await recordSession(win, ['好']);
    await win.emit('session:state_changed', { state: 'ready', durationSeconds: 1, polishedText: '好' });
    await waitForCalls(win, 'append_history_record');
    await win.emit('session:state_changed', { state: 'idle' });
    await settlePage(win);
    await win.page.clock.runFor(399);
    assert.equal((await callsOf(win, 'hide_floating')).length, 0);
    await win.page.clock.runFor(1);
    assert.equal((await callsOf(win, 'hide_floating')).length, 1);
    await win.context.close();
  });

  it('a late insertion does not force a session that began meanwhile to idle; a failed one still writes the record', async () => {
    const win = await openPanel({ handlers: { inject_text: { defer: true } } });
    await recordSession(win, ['一']);
    await win.emit('session:state_changed', { state: 'ready', durationSeconds: 1 });
    await waitForCalls(win, 'inject_text');
    assert.equal(await pillContent(win), 'busy');
    await win.emit('session:state_changed', { state: 'idle' });
    await win.emit('session:state_changed', { state: 'recording' });
    const [injectIndex] = await win.page.evaluate(() => (globalThis as any).__fake.pending());
    await win.page.evaluate((i) => (globalThis as any).__fake.settle(i, { error: 'paste failed' }), injectIndex);
    await waitForCalls(win, 'append_history_record');
    await win.page.clock.runFor(1000);
    assert.equal(await pillContent(win), 'recording');
    assert.equal((await callsOf(win, 'hide_floating')).length, 0);
    assert.ok(win.console.some((line) => line.startsWith('error: [FloatingPanel] inject_text invocation failed')), win.console.join('\n'));
    await win.context.close();
  });

  it('a double click cancels the recording and hides the pill without a record', async () => {
    const win = await openPanel();
    await win.emit('session:state_changed', { state: 'recording' });
    await waitForCalls(win, 'show_floating_noactivate');
    await pill(win).dblclick({ force: true });
    await waitForCalls(win, 'cancel_session');
    await win.page.clock.runFor(399);
    assert.equal((await callsOf(win, 'hide_floating')).length, 0);
    await win.page.clock.runFor(1);
    assert.equal((await callsOf(win, 'hide_floating')).length, 1);
    assert.equal((await callsOf(win, 'append_history_record')).length + (await callsOf(win, 'inject_text')).length, 0);
    await win.context.close();
  });
});

describe('floating panel: failures', () => {
  it('shows a session error for 5 s from its own arrival, then hides', async () => {
    const win = await openPanel();
    await win.emit('session:error', { message: 'Pipeline start failed: no device', code: 'pipeline_start_failed' });
    await waitForCalls(win, 'show_floating_noactivate');
    assert.equal(await pillContent(win), 'error');
    await win.page.clock.runFor(3000);
    await win.emit('session:error', { message: 'second', code: 'pipeline_start_failed' });
    await win.page.clock.runFor(1999);
    assert.equal(await pillContent(win), 'error');
    await win.page.clock.runFor(1);
    // Hidden at the first error's time, then the window goes 400 ms later.
    await win.page.clock.runFor(400);
    assert.equal((await callsOf(win, 'hide_floating')).length, 1);
    await win.context.close();
  });
});
