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

const RAW_USER = JSON.stringify({
  identity: 'user',
  userOpenId: 'ou_me',
  accessToken: 'u-secret-access',
  tokenExpiresAt: 1773500000,
  app: { appId: 'cli_a1', AppSecret: 'very-secret', scopes: ['im:message'] },
});
const USER = JSON.stringify({ logged_in: true, user_open_id: 'ou_me', cli: '/opt/bin/lark-cli', raw: RAW_USER });

const CHATS = [
  { chatId: 'oc_team', name: '项目群', chatType: 'group', unreadCount: 0 },
  { chatId: 'oc_li', name: '李雷', chatType: 'p2p', unreadCount: 0 },
];
const at = (time: string) => Date.parse(`2026-03-${time}+08:00`);
const message = (id: string, chatId: string, sender: string, name: string, content: string, timestamp: number, isMarkdown = false) => ({
  messageId: id,
  chatId,
  senderId: sender,
  senderName: name,
  content,
  isMarkdown,
  timestamp,
});
// Newest first, as the native side delivers them.
const TEAM = [
  message('om_3', 'oc_team', 'ou_me', '我自己', '好的，**马上**看', at('14T00:05:00'), true),
  message('om_2', 'oc_team', 'ou_han', '韩梅梅', '方案发群里了', at('13T23:59:00')),
  message('om_1', 'oc_team', 'ou_han', '韩梅梅', '在吗', at('13T09:07:00')),
];
const LI = [message('om_9', 'oc_li', 'ou_li', '李雷', '周五一起吃饭？', at('14T12:30:00'))];


async function openChats(handlers: Record<string, HandlerSpec> = {}): Promise<AppWindow> {
  const win = await harness.open({
    label: 'feishu',
    viewport: { width: 1000, height: 700 },
    handlers: {
      feishu_auth_status: { value: USER },
      feishu_list_chats: { value: CHATS },
      feishu_fetch_messages: { value: TEAM },
      feishu_fetch_inbox: { value: [] },
      feishu_start_watcher: { value: null },
      feishu_stop_watcher: { value: null },
      feishu_generate_reply: { value: { messageId: 'om_3', chatId: 'oc_team', draft: '收到，今晚处理。', edited: false } },
      feishu_send_reply: { value: null },
      feishu_search_contacts: { value: [] },
      terminal_spawn: { value: null },
      terminal_resize: { value: null },
      terminal_kill: { value: null },
      ...handlers,
    },
  });
  await win.page.getByTestId('feishu-chats').waitFor();
  return win;
}

/** Answers each fetch with the messages of the chat it asks for. */
async function answerByChat(win: AppWindow): Promise<void> {
  await win.page.evaluate(
    ([team, li]) => {
      (globalThis as any).__fake.handlers.feishu_fetch_messages = (args: { chatId: string }) =>
        args.chatId === 'oc_team' ? team : args.chatId === 'oc_li' ? li : [];
    },
    [TEAM, LI],
  );
}

const shownMessages = (win: AppWindow) =>
  win.page.getByTestId('message').evaluateAll((list) =>
    list.map((el) => `${el.querySelector('[data-testid="message-caption"]')!.textContent} | ${(el.lastElementChild as HTMLElement).innerText.trim()}`),
  );
const composer = (win: AppWindow) => win.page.getByPlaceholder('写回复… (Ctrl+Enter 发送)');
const search = (win: AppWindow) => win.page.getByPlaceholder('搜索联系人 / ou_...');
const chatButton = (win: AppWindow, chatId: string) => win.page.locator(`[data-testid="chat-list"] [data-chat="${chatId}"]`);
const title = (win: AppWindow) => win.page.getByTestId('conversation-title').innerText();
const count = async (win: AppWindow, cmd: string) => (await callsOf(win, cmd)).length;
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function shot(win: AppWindow, name: string): Promise<void> {
  const dir = screenshotDir();
  mkdirSync(dir, { recursive: true });
  await win.page.screenshot({ path: path.join(dir, `feishu-${name}.png`) });
}

describe('Feishu chats: reading', () => {
  it('opens on the first chat with its 20 newest messages, newest first, and times as HH:mm', async () => {
    const win = await openChats();
    await until(async () => (await shownMessages(win)).length === 3, 'messages');
    const [fetch] = await callsOf(win, 'feishu_fetch_messages');
    assert.deepEqual(fetch.args, { chatId: 'oc_team', limit: 20, chatName: '项目群' });
    assert.equal(await title(win), '项目群');
    assert.equal(await chatButton(win, 'oc_team').getAttribute('aria-current'), 'true');
    assert.deepEqual(await win.page.getByTestId('chat-list').locator('button').allInnerTexts(), ['项\n项目群\n群聊', '李\n李雷\n单聊']);
    // Own messages say "我"; midnight is 00, never 24.
    assert.deepEqual(await shownMessages(win), ['我 · 00:05 | 好的，马上看', '韩梅梅 · 23:59 | 方案发群里了', '韩梅梅 · 09:07 | 在吗']);
    assert.equal(await win.page.getByTestId('message').first().evaluate((el) => getComputedStyle(el).alignItems), 'flex-end');
    assert.equal(await count(win, 'feishu_start_watcher'), 1);
    await shot(win, 'chats');
    await win.context.close();
  });

  it('new messages are added once, at the end, and shown only in their own chat', async () => {
    const win = await openChats();
    await answerByChat(win);
    await until(async () => (await shownMessages(win)).length === 3, 'messages');
    await win.emit('feishu:new-message', TEAM[0]);
    await win.emit('feishu:new-message', message('om_4', 'oc_team', 'ou_han', '韩梅梅', '新消息', at('14T00:10:00')));
    await win.emit('feishu:new-message', message('om_8', 'oc_li', 'ou_li', '李雷', '别的会话', at('14T00:11:00')));
    await until(async () => (await shownMessages(win)).length === 4, 'appended');
    assert.equal((await shownMessages(win)).at(-1), '韩梅梅 · 00:10 | 新消息');
    await win.context.close();
  });

  it('drops an answer that is not for the latest request', async () => {
    const win = await openChats({ feishu_fetch_messages: { defer: true } });
    const [first] = await waitForCalls(win, 'feishu_fetch_messages');
    assert.equal(first.args.chatId, 'oc_team');
    await chatButton(win, 'oc_li').click();
    await waitForCalls(win, 'feishu_fetch_messages', 2);
    const [teamCall, liCall] = await win.page.evaluate(() => (globalThis as any).__fake.pending());
    await win.page.evaluate(([index, li]) => (globalThis as any).__fake.settle(index, { value: li }), [liCall, LI] as const);
    await until(async () => (await shownMessages(win)).length === 1, 'the chat shown');
    await win.page.evaluate(([index, team]) => (globalThis as any).__fake.settle(index, { value: team }), [teamCall, TEAM] as const);
    await pause(200);
    assert.deepEqual(await shownMessages(win), ['李雷 · 12:30 | 周五一起吃饭？']);
    assert.equal(await title(win), '李雷');
    await win.context.close();
  });
});

describe('Feishu chats: finding people', () => {
  it('an "ou_" id opens a one-to-one chat without a search', async () => {
    const win = await openChats({ feishu_fetch_messages: { value: [] } });
    await waitForCalls(win, 'feishu_fetch_messages');
    await search(win).fill('  ou_7d8a6e  ');
    await search(win).press('Enter');
    await until(async () => (await title(win)) === 'ou_7d8a6e', 'selected');
    const fetches = await waitForCalls(win, 'feishu_fetch_messages', 2);
    assert.deepEqual(fetches[1].args, { chatId: 'ou_7d8a6e', limit: 20, chatName: 'ou_7d8a6e' });
    assert.equal(await chatButton(win, 'ou_7d8a6e').innerText(), 'o\nou_7d8a6e\n单聊');
    assert.equal(await search(win).inputValue(), '');
    assert.equal(await count(win, 'feishu_search_contacts'), 0);
    await win.context.close();
  });

  it('a search lists contacts; adding a known one selects it without a second entry; Escape clears', async () => {
    const found = [{ chatId: 'oc_li', name: '李雷', chatType: 'p2p', unreadCount: 0 }];
    const win = await openChats({ feishu_search_contacts: { value: found } });
    await waitForCalls(win, 'feishu_fetch_messages');
    await search(win).fill(' 李 ');
    await win.page.getByRole('button', { name: '搜索', exact: true }).click();
    await win.page.getByTestId('search-results').waitFor();
    assert.deepEqual((await callsOf(win, 'feishu_search_contacts'))[0].args, { query: '李' });
    await win.page.getByRole('button', { name: '添加' }).click();
    await until(async () => (await title(win)) === '李雷', 'selected');
    assert.equal(await win.page.getByTestId('chat-list').locator('button').count(), 2);
    assert.equal(await win.page.getByTestId('search-results').count(), 0);

    await search(win).fill('韩');
    await search(win).press('Enter');
    await win.page.getByTestId('search-results').waitFor();
    await search(win).press('Escape');
    assert.equal(await search(win).inputValue(), '');
    assert.equal(await win.page.getByTestId('search-results').count(), 0);
    // Neither choosing chats nor searching starts the watcher again.
    assert.equal(await count(win, 'feishu_start_watcher'), 1);
    await win.context.close();
  });
});

describe('Feishu chats: answering', () => {
  it('an AI draft replaces the composer, an empty one leaves it; another chat clears it, a refresh does not', async () => {
    const win = await openChats({
      feishu_generate_reply: {
        sequence: [
          { value: { messageId: 'om_3', chatId: 'oc_team', draft: '  ', edited: false } },
          { value: { messageId: 'om_3', chatId: 'oc_team', draft: '收到，今晚处理。\n', edited: false } },
        ],
      },
    });
    await answerByChat(win);
    await until(async () => (await shownMessages(win)).length === 3, 'messages');
    await composer(win).fill('我先写');
    await win.page.getByRole('button', { name: 'AI 生成' }).click();
    await waitForCalls(win, 'feishu_generate_reply');
    const [call] = await callsOf(win, 'feishu_generate_reply');
    assert.deepEqual(call.args, { messages: TEAM, userOpenId: 'ou_me' });
    await pause(100);
    assert.equal(await composer(win).inputValue(), '我先写');
    await win.page.getByRole('button', { name: 'AI 生成' }).click();
    await until(async () => (await composer(win).inputValue()) === '收到，今晚处理。\n', 'draft');

    await win.page.getByRole('button', { name: '刷新会话' }).click();
    await waitForCalls(win, 'feishu_list_chats', 2);
    await pause(100);
    assert.equal(await composer(win).inputValue(), '收到，今晚处理。\n');
    await chatButton(win, 'oc_li').click();
    await until(async () => (await composer(win).inputValue()) === '', 'cleared');
    await win.context.close();
  });

  it('Ctrl+Enter sends the text as typed and reloads; Enter alone starts a new line', async () => {
    const win = await openChats();
    await until(async () => (await shownMessages(win)).length === 3, 'messages');
    await composer(win).click();
    await win.page.keyboard.type('第一行');
    await win.page.keyboard.press('Enter');
    await win.page.keyboard.type('第二行 ');
    assert.equal(await count(win, 'feishu_send_reply'), 0);
    await win.page.keyboard.press('Control+Enter');
    const [send] = await waitForCalls(win, 'feishu_send_reply');
    assert.deepEqual(send.args, { chatId: 'oc_team', text: '第一行\n第二行 ' });
    await waitForCalls(win, 'feishu_fetch_messages', 2);
    assert.equal(await composer(win).inputValue(), '');
    // A blank draft is not sent.
    await composer(win).fill('   ');
    await win.page.keyboard.press('Control+Enter');
    assert.equal(await win.page.getByRole('button', { name: '发送' }).isDisabled(), true);
    assert.equal(await count(win, 'feishu_send_reply'), 1);
    await win.context.close();
  });

  it('a missing send permission shows the failure and how to grant it; the draft stays', async () => {
    const failure = 'Feishu error: lark-cli(/opt/bin/lark-cli) exit 1: {"code":99991679,"msg":"missing_scope: im:message.send_as_user"}';
    const win = await openChats({ feishu_send_reply: { reject: failure } });
    await until(async () => (await shownMessages(win)).length === 3, 'messages');
    await composer(win).fill('稍后回复');
    await win.page.getByRole('button', { name: '发送' }).click();
    await win.page.getByTestId('chats-error').waitFor();
    const text = await win.page.getByTestId('chats-error').innerText();
    assert.ok(text.startsWith(failure), text);
    assert.equal(
      await win.page.getByTestId('scope-hint').innerText(),
      '权限不足：请在终端运行 lark-cli auth login --scope "im:message.send_as_user" 重新授权，然后刷新页面。',
    );
    assert.equal(await composer(win).inputValue(), '稍后回复');
    await shot(win, 'chats-missing-scope');
    await win.context.close();
  });
});

describe('Feishu chats: tools and lifetime', () => {
  it('diagnostics show the sign-in report with secrets masked, only inside a chosen chat', async () => {
    const win = await openChats({ feishu_list_chats: { sequence: [{ value: [] }, { value: CHATS }] } });
    await win.page.getByText('暂无会话').waitFor();
    await win.page.getByRole('button', { name: '诊断信息' }).click();
    await waitForCalls(win, 'feishu_auth_status', 2);
    await pause(100);
    assert.equal(await win.page.getByTestId('diagnostics').count(), 0);
    assert.ok((await win.page.locator('#root').innerText()).includes('选择一个会话'));

    await win.page.getByRole('button', { name: '刷新会话' }).click();
    await win.page.getByTestId('diagnostics').waitFor();
    const lines = (await win.page.getByTestId('diagnostics').innerText()).split('\n');
    assert.equal(lines[0], 'cli: /opt/bin/lark-cli');
    assert.equal(lines[1], 'identity: user ✓');
    const raw = JSON.parse(lines[2].slice('raw: '.length));
    assert.deepEqual(raw, {
      identity: 'user',
      userOpenId: 'ou_me',
      accessToken: '***',
      tokenExpiresAt: '***',
      app: { appId: 'cli_a1', AppSecret: '***', scopes: ['im:message'] },
    });
    await shot(win, 'chats-diagnostics');
    await win.page.getByRole('button', { name: '关闭' }).click();
    assert.equal(await win.page.getByTestId('diagnostics').count(), 0);
    await win.context.close();
  });

  it('the terminal panel is 168 px high and ends its shell when closed', async () => {
    const win = await openChats();
    await until(async () => (await shownMessages(win)).length === 3, 'messages');
    await win.page.getByRole('button', { name: '终端' }).click();
    await waitForCalls(win, 'terminal_resize');
    assert.equal(await win.page.getByTestId('terminal-view').evaluate((el) => el.getBoundingClientRect().height), 168);
    await shot(win, 'chats-terminal');
    await win.page.getByRole('button', { name: '终端' }).click();
    await waitForCalls(win, 'terminal_kill');
    assert.equal(await win.page.getByTestId('terminal-view').count(), 0);
    await win.context.close();
  });

  it('leaving the page unsubscribes, then stops the watcher, once', async () => {
    const win = await openChats();
    await waitForCalls(win, 'feishu_start_watcher');
    await until(() => win.page.evaluate(() => (globalThis as any).__fake.listenerCount('feishu:new-message') === 1), 'subscribed');
    await win.page.evaluate(() => {
      const fake = (globalThis as any).__fake;
      fake.handlers.feishu_stop_watcher = () => {
        (globalThis as any).__listenersAtStop = fake.listenerCount('feishu:new-message');
        return null;
      };
    });
    await win.page.getByRole('button', { name: '切换应用' }).click();
    await waitForCalls(win, 'feishu_stop_watcher');
    await pause(200);
    assert.equal(await win.page.evaluate(() => (globalThis as any).__listenersAtStop), 0);
    assert.equal(await count(win, 'feishu_stop_watcher'), 1);
    assert.equal(await count(win, 'feishu_start_watcher'), 1);
    await win.context.close();
  });
});
