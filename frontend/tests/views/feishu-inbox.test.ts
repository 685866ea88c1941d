import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import type { HandlerSpec } from '../harness/fakeTypes';
import { callsOf, screenshotDir, until, waitForCalls } from '../harness/wait';

let harness: FrontendHarness;
before(async () => {
  harness = await FrontendHarness.start();
});
after(async () => {
  await harness?.stop();
});

const auth = (userOpenId: string) => JSON.stringify({ logged_in: true, user_open_id: userOpenId, cli: '/opt/bin/lark-cli', raw: '{}' });
const at = (time: string) => Date.parse(`2026-03-${time}+08:00`);
const message = (id: string, chatId: string, sender: string, name: string, content: string, timestamp: number) => ({
  messageId: id,
  chatId,
  senderId: sender,
  senderName: name,
  content,
  isMarkdown: false,
  timestamp,
});
const TEAM = {
  chatId: 'oc_team',
  chatName: '项目群',
  chatType: 'group',
  draft: '',
  messages: [
    message('om_4', 'oc_team', 'ou_han', '韩梅梅', '今天能合并吗？', at('14T12:30:00')),
    message('om_3', 'oc_team', 'ou_me', '我', '还差测试', at('14T10:00:00')),
    message('om_2', 'oc_team', 'ou_han', '韩梅梅', '进度如何', at('14T09:05:00')),
    message('om_1', 'oc_team', 'ou_han', '韩梅梅', '早', at('14T09:00:00')),
  ],
};
const LI = {
  chatId: 'oc_li',
  chatName: '李雷',
  chatType: 'p2p',
  draft: '',
  messages: [message('om_9', 'oc_li', 'ou_li', '李雷', '周五一起吃饭？', at('13T23:05:00'))],
};
const reply = (chatId: string, draft: string) => ({ messageId: 'om_x', chatId, draft, edited: false });

async function openInbox(userOpenId: string, handlers: Record<string, HandlerSpec> = {}): Promise<AppWindow> {
  const win = await harness.open({
    label: 'feishu',
    viewport: { width: 1000, height: 700 },
    handlers: {
      feishu_auth_status: { value: auth(userOpenId) },
      feishu_list_chats: { value: [] },
      feishu_start_watcher: { value: null },
      feishu_stop_watcher: { value: null },
      feishu_fetch_inbox: { value: [TEAM, LI] },
      feishu_generate_reply: { value: reply('oc_team', '') },
      feishu_send_reply: { value: null },
      ...handlers,
    },
  });
  await win.page.getByTestId('feishu-chats').waitFor();
  await win.page.getByRole('tab', { name: '待回复' }).click();
  return win;
}

const card = (win: AppWindow, chatId: string) => win.page.locator(`[data-testid="inbox-card"][data-chat="${chatId}"]`);
const cards = (win: AppWindow) => win.page.getByTestId('inbox-card');
const editor = (win: AppWindow, chatId: string) => card(win, chatId).getByPlaceholder('编辑回复...');
const cardButtons = (win: AppWindow, chatId: string) =>
  card(win, chatId)
    .locator('button')
    .evaluateAll((list) => list.slice(1).map((b) => `${(b as HTMLButtonElement).innerText.trim() || b.getAttribute('aria-label')}${(b as HTMLButtonElement).disabled ? ' (disabled)' : ''}`));
/** Each bubble of a card's preview as "sender: text" (no sender for the user's own). */
const preview = (win: AppWindow, chatId: string) =>
  card(win, chatId)
    .getByTestId('preview-bubble')
    .evaluateAll((list) =>
      list.map((el) => {
        const sender = el.querySelector('[data-testid="preview-sender"]')?.textContent ?? '';
        return `${sender}: ${(el as HTMLElement).innerText.slice(sender.length).trim()}`;
      }),
    );
const inboxText = (win: AppWindow) => win.page.getByTestId('feishu-inbox').innerText();
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function shot(win: AppWindow, name: string): Promise<void> {
  const dir = screenshotDir();
  mkdirSync(dir, { recursive: true });
  await win.page.screenshot({ path: path.join(dir, `feishu-${name}.png`) });
}

describe('Feishu inbox: the cards', () => {
  it('loads nothing while the user is unknown', async () => {
    const win = await openInbox('');
    await waitForCalls(win, 'feishu_auth_status');
    await pause(300);
    assert.deepEqual(await callsOf(win, 'feishu_fetch_inbox'), []);
    const text = await inboxText(win);
    assert.ok(text.includes('暂无待回复消息') && text.includes('48 小时内对方发送的未回复消息会显示在这里'), text);
    await win.context.close();
  });

  it('shows each chat with its newest time and the three newest messages, oldest first', async () => {
    const win = await openInbox('ou_me');
    await cards(win).first().waitFor();
    assert.deepEqual((await callsOf(win, 'feishu_fetch_inbox'))[0].args, { userOpenId: 'ou_me' });
    assert.ok((await win.page.getByTestId('feishu-inbox').locator('> div').first().innerText()).includes('待回复\n(2)'));
    assert.equal(await card(win, 'oc_team').getByTestId('card-time').innerText(), '3/14 12:30');
    assert.equal(await card(win, 'oc_li').getByTestId('card-time').innerText(), '3/13 23:05');
    const bubbles = card(win, 'oc_team').getByTestId('preview-bubble');
    assert.deepEqual(await preview(win, 'oc_team'), ['韩梅梅: 进度如何', ': 还差测试', '韩梅梅: 今天能合并吗？']);
    // The user's own message sits on the right, without a name.
    assert.equal(await bubbles.nth(1).evaluate((el) => getComputedStyle(el.parentElement!).justifyContent), 'flex-end');
    assert.deepEqual(await preview(win, 'oc_li'), ['李雷: 周五一起吃饭？']);
    assert.deepEqual(await cardButtons(win, 'oc_li'), ['AI 生成回复', '手动回复']);
    await win.context.close();
  });
});

describe('Feishu inbox: drafts', () => {
  it('an empty answer marks "no reply"; regenerating keeps an earlier draft; cancelling it shows the mark', async () => {
    const win = await openInbox('ou_me', {
      feishu_generate_reply: {
        sequence: [{ value: reply('oc_li', '') }, { value: reply('oc_li', '好啊，几点？') }, { value: reply('oc_li', ' ') }],
      },
    });
    await card(win, 'oc_li').waitFor();
    await card(win, 'oc_li').getByRole('button', { name: 'AI 生成回复' }).click();
    await card(win, 'oc_li').getByText('AI 建议无需回复').waitFor();
    assert.deepEqual((await callsOf(win, 'feishu_generate_reply'))[0].args, { messages: LI.messages, userOpenId: 'ou_me' });
    assert.deepEqual(await cardButtons(win, 'oc_li'), ['重新生成', '手动填写']);
    await shot(win, 'inbox-no-reply');

    await card(win, 'oc_li').getByRole('button', { name: '重新生成' }).click();
    await until(async () => (await editor(win, 'oc_li').count()) === 1 && (await editor(win, 'oc_li').inputValue()) === '好啊，几点？', 'draft');
    await editor(win, 'oc_li').fill('好啊，七点？');
    await card(win, 'oc_li').getByRole('button', { name: '重新生成' }).click();
    await waitForCalls(win, 'feishu_generate_reply', 3);
    await pause(100);
    assert.equal(await editor(win, 'oc_li').inputValue(), '好啊，七点？');
    await card(win, 'oc_li').getByRole('button', { name: '取消' }).click();
    await card(win, 'oc_li').getByText('AI 建议无需回复').waitFor();

    await card(win, 'oc_li').getByRole('button', { name: '手动填写' }).click();
    assert.equal(await editor(win, 'oc_li').inputValue(), '');
    assert.equal(await card(win, 'oc_li').getByRole('button', { name: '发送' }).isDisabled(), true);
    await editor(win, 'oc_li').fill('   ');
    assert.equal(await card(win, 'oc_li').getByRole('button', { name: '发送' }).isDisabled(), true);
    await win.context.close();
  });

  it('batch drafting starts every selected card at once', async () => {
    const win = await openInbox('ou_me', { feishu_generate_reply: { defer: true } });
    await cards(win).first().waitFor();
    await card(win, 'oc_team').getByRole('button', { name: '选择' }).click();
    await card(win, 'oc_li').getByRole('button', { name: '选择' }).click();
    assert.equal(await win.page.getByRole('button', { name: '全选' }).getAttribute('aria-pressed'), 'true');
    await win.page.getByRole('button', { name: '批量 AI 生成 (2)' }).click();
    const calls = await waitForCalls(win, 'feishu_generate_reply', 2);
    assert.deepEqual(
      calls.map((call) => (call.args.messages as Array<{ chatId: string }>)[0].chatId),
      ['oc_team', 'oc_li'],
    );
    assert.equal(await card(win, 'oc_team').getByRole('button', { name: '生成中…' }).isDisabled(), true);
    const pending: number[] = await win.page.evaluate(() => (globalThis as any).__fake.pending());
    assert.equal(pending.length, 2, 'both run together');
    await win.page.evaluate(
      ([li, team, replies]) => {
        const fake = (globalThis as any).__fake;
        fake.settle(li, { value: replies[1] });
        fake.settle(team, { value: replies[0] });
      },
      [pending[1], pending[0], [reply('oc_team', '今天下班前合并。'), reply('oc_li', '好啊')]] as const,
    );
    await until(async () => (await editor(win, 'oc_team').count()) === 1 && (await editor(win, 'oc_li').count()) === 1, 'both drafts');
    assert.equal(await editor(win, 'oc_team').inputValue(), '今天下班前合并。');
    assert.equal(await editor(win, 'oc_li').inputValue(), '好啊');
    await shot(win, 'inbox-drafts');

    // Select-all empties a full selection.
    await win.page.getByRole('button', { name: '全选' }).click();
    assert.equal(await win.page.getByRole('button', { name: /批量 AI 生成/ }).count(), 0);
    await win.context.close();
  });

  it('sending removes the card at once; a failure keeps it and shows the text', async () => {
    const win = await openInbox('ou_me', {
      feishu_generate_reply: { value: reply('oc_team', '今天合并。') },
      feishu_send_reply: { sequence: [{ reject: 'Feishu error: lark-cli(lark-cli) exit 1: rate limited' }, { value: null }] },
    });
    await cards(win).first().waitFor();
    await card(win, 'oc_team').getByRole('button', { name: '选择' }).click();
    await card(win, 'oc_team').getByRole('button', { name: 'AI 生成回复' }).click();
    await editor(win, 'oc_team').waitFor();
    await editor(win, 'oc_team').fill('今天合并。\n辛苦');
    await card(win, 'oc_team').getByRole('button', { name: '发送' }).click();
    await win.page.getByTestId('inbox-error').waitFor();
    assert.equal(await win.page.getByTestId('inbox-error').innerText(), 'Feishu error: lark-cli(lark-cli) exit 1: rate limited');
    assert.equal(await editor(win, 'oc_team').inputValue(), '今天合并。\n辛苦');

    await card(win, 'oc_team').getByRole('button', { name: '发送' }).click();
    await until(async () => (await card(win, 'oc_team').count()) === 0, 'card removed');
    assert.deepEqual((await callsOf(win, 'feishu_send_reply'))[1].args, { chatId: 'oc_team', text: '今天合并。\n辛苦' });
    assert.equal((await callsOf(win, 'feishu_fetch_inbox')).length, 1, 'no reload');
    // The chat stays selected though its card is gone.
    assert.equal(await win.page.getByRole('button', { name: '批量 AI 生成 (1)' }).count(), 1);
    await win.context.close();
  });

  it('switching tabs keeps the inbox drafts and the composer text', async () => {
    const chats = [{ chatId: 'oc_li', name: '李雷', chatType: 'p2p', unreadCount: 0 }];
    const win = await openInbox('ou_me', { feishu_list_chats: { value: chats }, feishu_fetch_messages: { value: LI.messages } });
    await cards(win).first().waitFor();
    await card(win, 'oc_li').getByRole('button', { name: '手动回复' }).click();
    await editor(win, 'oc_li').fill('收到');
    await win.page.getByRole('tab', { name: '会话' }).click();
    await win.page.getByPlaceholder('写回复… (Ctrl+Enter 发送)').fill('会话里的草稿');
    await win.page.getByRole('tab', { name: '待回复' }).click();
    assert.equal(await editor(win, 'oc_li').inputValue(), '收到');
    await win.page.getByRole('tab', { name: '会话' }).click();
    assert.equal(await win.page.getByPlaceholder('写回复… (Ctrl+Enter 发送)').inputValue(), '会话里的草稿');
    assert.equal((await callsOf(win, 'feishu_fetch_inbox')).length, 1);
    await win.context.close();
  });
});
