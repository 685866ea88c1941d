import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import type { HandlerSpec } from '../harness/fakeTypes';
import { callsOf, screenshotDir, tick, until, waitForCalls } from '../harness/wait';

let harness: FrontendHarness;
before(async () => {
  harness = await FrontendHarness.start();
});
after(async () => {
  await harness?.stop();
});

async function openToast(handlers: Record<string, HandlerSpec> = {}): Promise<AppWindow> {
  const win = await harness.open({
    label: 'dictionary-toast',
    clock: true,
    monitor: { width: 1440, height: 900, scale: 2 },
    viewport: { width: 380, height: 80 },
    handlers: { undo_auto_dictionary: { value: null }, ...handlers },
  });
  await win.page.locator('[data-view="DictionaryToast"]').waitFor();
  await until(() => win.page.evaluate(() => (globalThis as any).__fake.listenerCount('dictionary:auto-added') > 0), 'listener');
  return win;
}

const word = (id: string, text: string, description?: string) => ({
  id,
  text,
  source: 'auto',
  frequency: 1,
  ...(description === undefined ? {} : { description }),
});
const CLAUDE_AND_RAG = [word('w1', 'Claude', '一个大模型服务'), word('w2', 'RAG')];
const toast = (win: AppWindow) => win.page.locator('[data-testid="dictionary-toast"]');
const hidden = async (win: AppWindow) => (await callsOf(win, 'plugin:window|hide')).length > 0;

describe('dictionary toast', () => {
  it('an announcement without words shows nothing', async () => {
    const win = await openToast();
    await win.emit('dictionary:auto-added', { words: [] });
    await win.emit('dictionary:auto-added', {});
    await tick(win, 100);
    assert.equal(await toast(win).count(), 0);
    assert.deepEqual(await win.page.evaluate(() => (globalThis as any).__fake.windowOps), []);
    await win.context.close();
  });

  it('names the words, describes them and sits 96 px above the bottom of the screen', async () => {
    const win = await openToast();
    await win.emit('dictionary:auto-added', { words: CLAUDE_AND_RAG });
    await waitForCalls(win, 'plugin:window|set_always_on_top');
    const ops = (await win.page.evaluate(() => (globalThis as any).__fake.windowOps)).map(
      (op: { cmd: string; args: { label?: string } }) => [op.cmd.replace('plugin:window|', ''), { ...op.args, label: undefined }],
    );
    assert.deepEqual(ops, [
      ['current_monitor', { label: undefined }],
      ['set_size', { label: undefined, width: 380, height: 80 }],
      ['set_position', { label: undefined, x: 530, y: 724 }],
      ['show', { label: undefined }],
      ['set_always_on_top', { label: undefined, value: true }],
    ]);
    assert.equal(await win.page.locator('[data-testid="toast-summary"]').innerText(), '已自动添加 Claude、RAG 到词典');
    assert.equal(await win.page.locator('[data-testid="toast-summary"] b').innerText(), 'Claude、RAG');
    assert.equal(await win.page.locator('[data-testid="toast-description"]').innerText(), 'Claude: 一个大模型服务');
    assert.equal(await win.page.getByRole('button', { name: '关闭' }).count(), 1);

    mkdirSync(screenshotDir(), { recursive: true });
    await tick(win, 400);
    await win.page.screenshot({ path: path.join(screenshotDir(), 'dictionary-toast.png'), omitBackground: true });

    // Five words: the first two and the count; no descriptions: the standing hint.
    await win.emit('dictionary:auto-added', { words: ['A', 'B', 'C', 'D', 'E'].map((t) => word(t, t)) });
    await until(async () => (await win.page.locator('[data-testid="toast-summary"]').innerText()) === '已自动添加 A、B 等 5 个 到词典', 'five words');
    assert.equal(await win.page.locator('[data-testid="toast-description"]').innerText(), '识别下次更准；点击撤销可移除。');
    await win.context.close();
  });

  it('hides after 5 s, but not while the pointer rests on it', async () => {
    const win = await openToast();
    await win.emit('dictionary:auto-added', { words: CLAUDE_AND_RAG });
    await toast(win).waitFor();
    await tick(win, 4999);
    assert.equal(await toast(win).count(), 1);
    await tick(win, 400);
    await until(() => hidden(win), 'hidden after 5 s');

    const again = await openToast();
    await again.emit('dictionary:auto-added', { words: CLAUDE_AND_RAG });
    await toast(again).waitFor();
    await tick(again, 300);
    await again.page.mouse.move(190, 40);
    await tick(again, 60_000, 1000);
    assert.equal(await toast(again).count(), 1);
    assert.equal(await hidden(again), false);
    await again.page.mouse.move(1, 1);
    await tick(again, 4999);
    assert.equal(await hidden(again), false);
    await tick(again, 400);
    await until(() => hidden(again), 'hidden 5 s after the pointer left');
    await win.context.close();
    await again.context.close();
  });

  it('undo removes all announced words in one call and closes 1.8 s later', async () => {
    const win = await openToast();
    await win.emit('dictionary:auto-added', { words: CLAUDE_AND_RAG });
    await toast(win).waitFor();
    await tick(win, 1000);
    await win.page.getByRole('button', { name: '撤销' }).click({ force: true });
    await until(async () => (await win.page.locator('[data-testid="toast-text"]').innerText()) === '已撤销自动添加', 'undone text');
    assert.deepEqual((await callsOf(win, 'undo_auto_dictionary')).map((call) => call.args), [{ ids: ['w1', 'w2'] }]);
    assert.equal(await win.page.getByRole('button', { name: '撤销' }).count(), 0);
    await tick(win, 1799);
    assert.equal(await toast(win).count(), 1);
    await tick(win, 400);
    await until(() => hidden(win), 'hidden 1.8 s after the undo');
    await win.context.close();
  });

  it('a failed undo is logged, keeps the text and still closes after 1.8 s', async () => {
    const win = await openToast({ undo_auto_dictionary: { reject: 'settings locked' } });
    await win.emit('dictionary:auto-added', { words: CLAUDE_AND_RAG });
    await toast(win).waitFor();
    await win.page.getByRole('button', { name: '撤销' }).click({ force: true });
    await until(() => win.console.some((line) => line.startsWith('error: [DictionaryToast] undo failed')), 'log line');
    assert.equal(await win.page.locator('[data-testid="toast-summary"]').innerText(), '已自动添加 Claude、RAG 到词典');
    assert.equal(await win.page.getByRole('button', { name: '撤销' }).count(), 1);
    await tick(win, 2200);
    await until(() => hidden(win), 'hidden after the failed undo');
    await win.context.close();
  });

  it('a new announcement while the window is being hidden is not cleared by that hiding', async () => {
    const win = await openToast({ 'plugin:window|hide': { defer: true } });
    await win.emit('dictionary:auto-added', { words: CLAUDE_AND_RAG });
    await toast(win).waitFor();
    await win.page.getByRole('button', { name: '关闭' }).click({ force: true });
    await tick(win, 400);
    await waitForCalls(win, 'plugin:window|hide');
    await win.emit('dictionary:auto-added', { words: [word('w3', 'Kubernetes', '容器编排')] });
    await win.page.evaluate(() => {
      const fake = (globalThis as any).__fake;
      fake.settle(fake.pending()[0], { value: null });
    });
    await tick(win, 400);
    assert.equal(await win.page.locator('[data-testid="toast-summary"]').innerText(), '已自动添加 Kubernetes 到词典');
    assert.equal(await win.page.locator('[data-testid="toast-description"]').innerText(), 'Kubernetes: 容器编排');
    await win.context.close();
  });

  it('the close button hides it at once', async () => {
    const win = await openToast();
    await win.emit('dictionary:auto-added', { words: CLAUDE_AND_RAG });
    await toast(win).waitFor();
    await win.page.getByRole('button', { name: '关闭' }).click({ force: true });
    await tick(win, 300);
    await until(() => hidden(win), 'hidden by the close button');
    await win.context.close();
  });
});
