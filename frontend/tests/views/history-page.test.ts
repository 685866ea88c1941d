import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import { openMainPage } from '../harness/mainWindow';
import { callsOf, tick, until, waitForCalls } from '../harness/wait';

let harness: FrontendHarness;
let defaults: any;
before(async () => {
  harness = await FrontendHarness.start();
  defaults = await harness.nativeDefaults();
});
after(async () => {
  await harness?.stop();
});

// The page's clock (clock: true) stands at 2026-03-14 09:00:00 in Shanghai.
const NOW = Date.parse('2026-03-14T01:00:00Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const turns = (pairs: Array<[string, string]>) => pairs.map(([role, content]) => ({ role, content }));

const RECORDS = [
  {
    id: 'r1',
    createdAt: ago(5 * 60_000),
    recordType: 'transcription',
    rawText: '今天下午三点开会嗯',
    polishedText: '今天下午三点开会。',
    injectedText: '今天下午三点开会。',
    chatTurns: [],
    durationSeconds: 3,
  },
  {
    id: 'r2',
    createdAt: ago(2 * 3_600_000),
    recordType: 'chat',
    rawText: '那周末呢',
    polishedText: null,
    injectedText: '',
    chatTurns: turns([
      ['user', '明天天气怎么样'],
      ['assistant', '明天晴，最高 18 度。'],
      ['user', '要带伞吗'],
      ['assistant', '不用带伞。'],
      ['user', '那周末呢'],
      ['assistant', '周末有小雨，\n记得带伞。'],
    ]),
  },
  {
    id: 'r3',
    createdAt: ago(8 * 86_400_000),
    recordType: 'chat',
    rawText: '帮我删掉旧文件',
    polishedText: null,
    injectedText: '',
    chatTurns: turns([['user', '帮我删掉旧文件']]),
  },
];

async function openHistory({ clock = false, edit = (_config: any) => {} } = {}): Promise<AppWindow> {
  const config = structuredClone(defaults);
  config.general.onboardingCompleted = true;
  config.history.records = structuredClone(RECORDS);
  edit(config);
  return openMainPage(harness, { config, nav: '历史记录', pageTestId: 'history-page', clock });
}

const cards = (win: AppWindow) => win.page.getByTestId('history-record');
const card = (win: AppWindow, id: string) => win.page.locator(`[data-record-id="${id}"]`);
const shownIds = (win: AppWindow) => cards(win).evaluateAll((all) => all.map((el) => el.getAttribute('data-record-id')));
const sentLists = async (win: AppWindow) =>
  (await callsOf(win, 'update_config')).map((call) => (call.args.partial as any).history.records as any[]);

describe('history page', () => {
  it('shows transcriptions whole and chats collapsed, one chat open at a time', async () => {
    const win = await openHistory({ clock: true });
    assert.deepEqual(await shownIds(win), ['r1', 'r2', 'r3']);
    assert.deepEqual(await win.page.getByTestId('record-time').allInnerTexts(), ['5 分钟前', '2 小时前', '2026/3/6']);
    assert.equal(await card(win, 'r1').getByTestId('record-text').innerText(), '今天下午三点开会。');
    assert.equal(await card(win, 'r2').getByTestId('chat-answer').textContent(), '周末有小雨，\n记得带伞。');
    assert.ok((await card(win, 'r2').innerText()).includes('点击查看完整对话 (6 条)'));
    // A chat without an answer: the question, an empty answer line and the count.
    assert.ok((await card(win, 'r3').innerText()).includes('帮我删掉旧文件'));
    assert.equal(await card(win, 'r3').getByTestId('chat-answer').innerText(), '');
    assert.ok((await card(win, 'r3').innerText()).includes('(1 条)'));

    await card(win, 'r2').getByTestId('chat-summary').click();
    const bubbles = card(win, 'r2').locator('[data-role]');
    assert.deepEqual(await bubbles.evaluateAll((all) => all.map((el) => el.getAttribute('data-role'))), [
      'user', 'assistant', 'user', 'assistant', 'user', 'assistant',
    ]);
    assert.ok((await bubbles.nth(0).innerText()).startsWith('你'));
    assert.ok((await bubbles.nth(1).innerText()).startsWith('AI'));
    await card(win, 'r3').getByTestId('chat-summary').click();
    assert.equal(await card(win, 'r2').getByTestId('chat-turns').count(), 0, 'the first closes');
    assert.equal(await card(win, 'r3').getByTestId('chat-turns').count(), 1);
    await card(win, 'r3').getByRole('button', { name: '收起' }).click();
    assert.equal(await win.page.getByTestId('chat-turns').count(), 0);
    assert.equal((await callsOf(win, 'update_config')).length, 0, 'reading writes nothing');
    await win.context.close();
  });

  it('flag, delete and clear write the stored list changed by id; a failed write changes nothing', async () => {
    const win = await openHistory();
    const flag = card(win, 'r1').getByRole('button', { name: '反馈质量不佳' });
    await flag.click();
    await card(win, 'r1').getByRole('button', { name: '取消质量不佳标记' }).click();
    await card(win, 'r1').getByRole('button', { name: '反馈质量不佳' }).waitFor();
    let lists = await sentLists(win);
    assert.deepEqual(lists.map((list) => list.map((record) => record.poorQuality)), [
      [true, undefined, undefined],
      [false, undefined, undefined],
    ]);
    assert.deepEqual(lists[0][0], { ...RECORDS[0], poorQuality: true }, 'every other field as stored');

    // Another window appends a record; this page has not heard of it yet.
    await win.page.evaluate(() => {
      const fake = (globalThis as any).__fake;
      fake.config.history.records.unshift({ ...fake.config.history.records[0], id: 'other', injectedText: '别的窗口' });
    });
    assert.deepEqual(await shownIds(win), ['r1', 'r2', 'r3']);
    await card(win, 'r2').getByRole('button', { name: '删除记录' }).click();
    await waitForCalls(win, 'update_config', 3);
    lists = await sentLists(win);
    assert.deepEqual(lists[2].map((record) => record.id), ['other', 'r1', 'r3']);
    await until(async () => (await shownIds(win)).join() === 'other,r1,r3', 'the page shows the answer');

    await win.page.evaluate(() => ((globalThis as any).__fake.handlers.update_config = { reject: 'IO error: disk full' }));
    await win.page.getByRole('button', { name: '清空' }).click();
    await waitForCalls(win, 'update_config', 4);
    await until(() => win.console.some((line) => line.includes('IO error: disk full')), 'the failure is logged');
    assert.deepEqual(await shownIds(win), ['other', 'r1', 'r3']);

    await win.page.evaluate(() => delete (globalThis as any).__fake.handlers.update_config);
    await win.page.getByRole('button', { name: '清空' }).click();
    await win.page.getByText('暂无历史记录').waitFor();
    assert.deepEqual((await sentLists(win)).at(-1), []);
    assert.equal(await win.page.getByRole('button', { name: '清空' }).count(), 0);
    assert.ok((await win.page.getByTestId('privacy-note').innerText()).includes('仅存储在您的设备上'));
    await win.context.close();
  });

  it('a copy shows "已复制！" for 1.5 s; the next copy moves the marker and restarts the time', async () => {
    const win = await openHistory({ clock: true });
    await win.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const marked = async () => (await win.page.getByText('已复制！').count()) === 1 ? await win.page.locator('[data-record-id]:has-text("已复制！")').getAttribute('data-record-id') : null;

    await card(win, 'r1').getByRole('button', { name: '复制' }).click();
    await until(marked, 'marker on r1');
    assert.equal(await marked(), 'r1');
    assert.equal(await win.page.evaluate(() => navigator.clipboard.readText()), '今天下午三点开会。');
    await tick(win, 1000);
    // A chat copies its last answer; one without an answer copies the empty text.
    await card(win, 'r2').getByTestId('chat-summary').click();
    await card(win, 'r2').getByRole('button', { name: '复制' }).click();
    await until(async () => (await marked()) === 'r2', 'marker on r2');
    assert.equal(await win.page.evaluate(() => navigator.clipboard.readText()), '周末有小雨，\n记得带伞。');
    assert.equal(await card(win, 'r2').getByTestId('chat-turns').count(), 0, 'the marker hides the open chat');
    await tick(win, 1000);
    assert.equal(await marked(), 'r2', 'the first copy ended no later marker');
    await tick(win, 499);
    assert.equal(await marked(), 'r2');
    await tick(win, 2);
    assert.equal(await marked(), null);
    assert.equal(await card(win, 'r2').getByTestId('chat-turns').count(), 1, 'the open chat comes back');

    await card(win, 'r3').getByRole('button', { name: '复制' }).click();
    await until(async () => (await marked()) === 'r3', 'marker on r3');
    assert.equal(await win.page.evaluate(() => navigator.clipboard.readText()), '');
    await win.context.close();
  });

  it('a long history shows its first records at once and then every record, in stored order', async () => {
    const count = 1500;
    const win = await openHistory({
      edit: (config) => {
        config.history.records = Array.from({ length: count }, (_, i) => ({ ...RECORDS[0], id: `n${i}`, injectedText: `记录 ${i}` }));
      },
    });
    await until(async () => (await cards(win).count()) === count, 'every record rendered');
    const ids = await shownIds(win);
    assert.deepEqual(ids, Array.from({ length: count }, (_, i) => `n${i}`));
    assert.equal(await card(win, `n${count - 1}`).getByTestId('record-text').textContent(), `记录 ${count - 1}`);
    await win.context.close();
  });

  it('says the history is synced while cloud sync is on; an empty history has no 清空', async () => {
    const win = await openHistory({
      edit: (config) => {
        config.general.cloudSyncEnabled = true;
        config.history.records = [];
      },
    });
    assert.equal(
      await win.page.getByTestId('privacy-note').textContent(),
      '您的数据保持私密已开启云端同步：历史记录会同步到您的 orlenta 账号。',
    );
    await win.page.getByText('暂无历史记录').waitFor();
    assert.ok((await win.page.getByTestId('history-empty').innerText()).includes('使用语音输入后，记录将在此显示'));
    assert.equal(await win.page.getByRole('button', { name: '清空' }).count(), 0);
    await win.context.close();
  });
});
