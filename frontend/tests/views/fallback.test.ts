import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import { callsOf, screenshotDir, settlePage, tick, until, waitForCalls } from '../harness/wait';

let harness: FrontendHarness;
before(async () => {
  harness = await FrontendHarness.start();
});
after(async () => {
  await harness?.stop();
});

// A 1440 x 900 screen at scale 2, as the native side reports it in physical pixels.
async function openFallback(): Promise<AppWindow> {
  const win = await harness.open({
    label: 'fallback',
    clock: true,
    monitor: { width: 1440, height: 900, scale: 2 },
    viewport: { width: 360, height: 280 },
  });
  await win.page.locator('[data-view="FallbackWindow"]').waitFor();
  await until(() => win.page.evaluate(() => (globalThis as any).__fake.listenerCount('injection:result') > 0), 'listeners');
  return win;
}

const SENTENCE = '今天下午三点在会议室讨论新版本的发布计划，请大家提前准备材料。';
const failed = (text: string) => ({ success: false, method: 'clipboard', error: 'no_text_input_focused', text });
const card = (win: AppWindow) => win.page.locator('[data-testid="fallback-card"]');
const windowOps = async (win: AppWindow) =>
  (await win.page.evaluate(() => (globalThis as any).__fake.windowOps)).map((op: { cmd: string; args: Record<string, unknown> }) => {
    const { label: _label, ...args } = op.args;
    return [op.cmd.replace('plugin:window|', ''), args];
  });

describe('fallback card: showing', () => {
  it('comes up only for a failed insertion that carries text', async () => {
    const win = await openFallback();
    await win.emit('injection:result', { success: true, method: 'clipboard', error: null, text: 'done' });
    await win.emit('injection:result', failed(''));
    await win.emit('injection:result', failed(' \n\t'));
    await win.emit('injection:result', { success: false, method: 'clipboard', error: 'x' });
    await tick(win, 200);
    assert.deepEqual(await windowOps(win), []);
    assert.equal(await card(win).count(), 0);
    await win.context.close();
  });

  it('opens at a height for the text length, in the lower middle of the screen, on top', async () => {
    const table: Array<[number, number, number]> = [
      // length, height, y = 900 × 0.72 − height / 2 (halves upward)
      [10, 110, 593],
      [200, 234, 531],
      [1000, 280, 508],
    ];
    for (const [length, height, y] of table) {
      const win = await openFallback();
      await win.emit('injection:result', failed(SENTENCE.repeat(Math.ceil(length / SENTENCE.length)).slice(0, length)));
      await waitForCalls(win, 'plugin:window|set_always_on_top');
      assert.deepEqual((await windowOps(win)).slice(0, 5), [
        ['current_monitor', {}],
        ['set_size', { width: 360, height }],
        ['set_position', { x: 540, y }],
        ['show', {}],
        ['set_always_on_top', { value: true }],
      ]);
      await card(win).waitFor();
      // Then the height follows the real content, the width stays.
      let sizes: unknown[][] = [];
      let expected = 0;
      await until(async () => {
        await tick(win, 60);
        await settlePage(win);
        sizes = (await callsOf(win, 'plugin:window|set_size')).map((call) => [call.args.width, call.args.height]);
        expected = await win.page.evaluate(() => {
          const content = document.querySelector('[data-testid="fallback-text"]') as HTMLElement;
          const limit = Math.max(80, Math.floor(900 * 0.5) - 40 - 44 - 4);
          return Math.max(110, Math.ceil(40 + Math.min(content.scrollHeight, limit) + 44 + 4));
        });
        return sizes.length > 1 && JSON.stringify(sizes.at(-1)) === JSON.stringify([360, expected]);
      }, `length ${length}: automatic height`);
      assert.ok(sizes.slice(1).every(([width]) => width === 360));
      if (length === 200) {
        mkdirSync(screenshotDir(), { recursive: true });
        await win.page.setViewportSize({ width: 360, height: expected });
        await tick(win, 200);
        await win.page.screenshot({ path: path.join(screenshotDir(), 'fallback-card.png'), omitBackground: true });
      }
      await win.context.close();
    }
  });

  it('shows the hint, the saved text with its line breaks and the copy button', async () => {
    const win = await openFallback();
    await win.emit('injection:result', failed('第一行\n第二行'));
    await card(win).waitFor();
    const text = await card(win).innerText();
    for (const part of ['请手动粘贴', '未检测到文本框，识别结果已保存：', '第一行\n第二行', '复制']) {
      assert.ok(text.includes(part), `${part} in ${JSON.stringify(text)}`);
    }
    assert.equal(await win.page.locator('button[title="关闭"]').count(), 1);
    await win.context.close();
  });
});

describe('fallback card: closing and copying', () => {
  it('the next recording closes the card and hides the window', async () => {
    const win = await openFallback();
    await win.emit('injection:result', failed('hello'));
    await card(win).waitFor();
    await win.emit('session:state_changed', { state: 'recording' });
    await tick(win, 300);
    await until(async () => (await card(win).count()) === 0, 'card gone');
    await waitForCalls(win, 'plugin:window|hide');
    await win.context.close();
  });

  it('a copy puts the text on the clipboard, confirms, and closes 2 s later', async () => {
    const win = await openFallback();
    await win.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await win.emit('injection:result', failed('复制我'));
    await card(win).waitFor();
    await win.page.getByRole('button', { name: '复制' }).click({ force: true });
    await until(async () => (await card(win).innerText()).includes('已复制'), '已复制');
    assert.equal(await win.page.evaluate(() => navigator.clipboard.readText()), '复制我');
    await tick(win, 1999);
    assert.equal(await card(win).count(), 1);
    await tick(win, 300);
    await waitForCalls(win, 'plugin:window|hide');
    await win.context.close();
  });

  it('a failed copy never claims success and keeps the card open', async () => {
    const win = await openFallback();
    await win.page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    });
    await win.emit('injection:result', failed('只在这里'));
    await card(win).waitFor();
    await win.page.getByRole('button', { name: '复制' }).click({ force: true });
    await until(async () => (await card(win).innerText()).includes('复制失败'), '复制失败');
    assert.ok(!(await card(win).innerText()).includes('已复制'));
    await tick(win, 5000);
    assert.equal(await card(win).count(), 1);
    assert.ok((await card(win).innerText()).includes('只在这里'));
    assert.equal((await callsOf(win, 'plugin:window|hide')).length, 0);
    await win.context.close();
  });

  it('a new failed insertion after a copy is not closed by the earlier copy', async () => {
    const win = await openFallback();
    await win.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await win.emit('injection:result', failed('first'));
    await card(win).waitFor();
    await win.page.getByRole('button', { name: '复制' }).click({ force: true });
    await until(async () => (await card(win).innerText()).includes('已复制'), '已复制');
    await tick(win, 1000);
    await win.emit('injection:result', failed('second'));
    await until(async () => (await card(win).innerText()).includes('second'), 'second text');
    await tick(win, 3000);
    assert.equal(await card(win).count(), 1);
    assert.ok((await card(win).innerText()).includes('复制'));
    assert.ok(!(await card(win).innerText()).includes('已复制'));
    await win.context.close();
  });
});

describe('fallback card: a new failure while the old card goes away', () => {
  it('the hiding of the old card does not empty the new one', async () => {
    const win = await harness.open({
      label: 'fallback',
      clock: true,
      monitor: { width: 1440, height: 900, scale: 2 },
      viewport: { width: 360, height: 280 },
      handlers: { 'plugin:window|hide': { defer: true } },
    });
    await until(() => win.page.evaluate(() => (globalThis as any).__fake.listenerCount('injection:result') > 0), 'listeners');
    await win.emit('injection:result', failed('旧的'));
    await card(win).waitFor();
    await win.page.getByRole('button', { name: '关闭' }).click({ force: true });
    await tick(win, 300);
    await waitForCalls(win, 'plugin:window|hide');
    await win.emit('injection:result', failed('新的文本'));
    await win.page.evaluate(() => {
      const fake = (globalThis as any).__fake;
      fake.settle(fake.pending()[0], { value: null });
    });
    await tick(win, 300);
    await until(async () => (await card(win).count()) === 1, 'the new card');
    assert.ok((await card(win).innerText()).includes('新的文本'));
    await win.context.close();
  });
});

describe('fallback card: resizing', () => {
  it('an edge starts the resize drag, and from then on the content no longer sizes the window', async () => {
    const win = await openFallback();
    await win.emit('injection:result', failed('短'));
    await card(win).waitFor();
    await tick(win, 60);
    await settlePage(win);
    const before = (await callsOf(win, 'plugin:window|set_size')).length;
    await win.page.locator('[data-resize="SouthEast"]').dispatchEvent('mousedown', { button: 0 });
    await waitForCalls(win, 'plugin:window|start_resize_dragging');
    assert.deepEqual((await callsOf(win, 'plugin:window|start_resize_dragging'))[0].args.direction, 'SouthEast');
    await win.page.evaluate(() => window.dispatchEvent(new MouseEvent('mouseup')));
    await win.page.evaluate(() => {
      const text = document.querySelector('[data-testid="fallback-text"]')!;
      text.appendChild(document.createElement('div')).textContent = '更多的内容\n'.repeat(12);
    });
    await tick(win, 200);
    await settlePage(win);
    assert.equal((await callsOf(win, 'plugin:window|set_size')).length, before);
    assert.equal((await callsOf(win, 'plugin:window|start_dragging')).length, 0, 'an edge does not move the window');
    await win.context.close();
  });
});
