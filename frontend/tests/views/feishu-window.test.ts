import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import type { HandlerSpec } from '../harness/fakeTypes';
import { callsOf, rootText, screenshotDir, tick, until, waitForCalls } from '../harness/wait';

let harness: FrontendHarness;
before(async () => {
  harness = await FrontendHarness.start();
});
after(async () => {
  await harness?.stop();
});

const authText = (fields: Record<string, unknown>) =>
  JSON.stringify({ logged_in: false, user_open_id: '', cli: '/opt/bin/lark-cli', raw: '{"identity":"bot"}', ...fields });
const BOT = authText({});
const USER = authText({ logged_in: true, user_open_id: 'ou_me', raw: '{"identity":"user","userOpenId":"ou_me"}' });

const HEADING = '在下方窗口依次输入下面的命令并按照指引操作(enter键为确认)';
const NOT_SIGNED_IN = '未检测到授权，请先完成第 1、2 步';

async function openFeishu(auth: HandlerSpec, handlers: Record<string, HandlerSpec> = {}): Promise<AppWindow> {
  const win = await harness.open({
    label: 'feishu',
    clock: true,
    viewport: { width: 1000, height: 700 },
    handlers: {
      feishu_auth_status: auth,
      feishu_list_chats: { value: [] },
      feishu_fetch_inbox: { value: [] },
      feishu_start_watcher: { value: null },
      feishu_stop_watcher: { value: null },
      terminal_spawn: { value: null },
      terminal_resize: { value: null },
      terminal_write: { value: null },
      terminal_kill: { value: null },
      ...handlers,
    },
  });
  await win.page.locator('[data-view="FeishuWindow"]').waitFor();
  return win;
}

const page = (win: AppWindow) => win.page.locator('[data-view="FeishuWindow"]').getAttribute('data-page');
const waitForPage = (win: AppWindow, name: string) => until(async () => (await page(win)) === name, `page ${name}`);
const authCalls = async (win: AppWindow) => (await callsOf(win, 'feishu_auth_status')).length;
const setAuth = (win: AppWindow, spec: HandlerSpec) =>
  win.page.evaluate((value) => ((globalThis as any).__fake.handlers.feishu_auth_status = value), spec as any);
const statusLine = (win: AppWindow) => win.page.getByTestId('setup-status');
const verifyButton = (win: AppWindow) => win.page.getByRole('button', { name: '已完成，验证授权' });
const tabs = (win: AppWindow) => win.page.getByRole('tab').allInnerTexts();

async function shot(win: AppWindow, name: string): Promise<void> {
  const dir = screenshotDir();
  mkdirSync(dir, { recursive: true });
  await win.page.screenshot({ path: path.join(dir, `feishu-${name}.png`) });
}

describe('Feishu window: the first check', () => {
  it('a user already signed in sees the check, then the assistant without the set-up', async () => {
    const win = await openFeishu({ defer: true });
    const [call] = await waitForCalls(win, 'feishu_auth_status');
    assert.deepEqual(call.args, {});
    assert.equal(await page(win), 'checking');
    assert.ok((await rootText(win)).includes('正在检查飞书 CLI…'));
    assert.ok((await rootText(win)).includes('飞书助手'));
    await win.page.evaluate((text) => (globalThis as any).__fake.settle(0, { value: text }), USER);
    await waitForPage(win, 'ready');
    assert.deepEqual(await tabs(win), ['会话', '待回复']);
    assert.equal(await win.page.getByTestId('feishu-setup').count(), 0);
    assert.deepEqual(await callsOf(win, 'terminal_spawn'), []);
    await win.context.close();
  });

  it('no lark-cli, or an answer that does not parse, leads to the set-up page', async () => {
    for (const auth of [{ reject: 'Feishu error: lark-cli not found' }, { value: 'not json' }] as HandlerSpec[]) {
      const win = await openFeishu(auth);
      await waitForPage(win, 'need-setup');
      await win.context.close();
    }
  });

  it('the title bar minimises and hides; hiding and showing again keeps the page without a new check', async () => {
    const win = await openFeishu({ value: USER });
    await waitForPage(win, 'ready');
    await win.page.getByRole('button', { name: 'Minimize window' }).click();
    await win.page.getByRole('button', { name: 'Hide window' }).click();
    await waitForCalls(win, 'plugin:window|hide');
    const ops = (await win.page.evaluate(() => (globalThis as any).__fake.windowOps)).map((op: { cmd: string }) => op.cmd);
    assert.deepEqual(ops, ['plugin:window|minimize', 'plugin:window|hide']);
    await win.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await tick(win, 10_000);
    assert.equal(await authCalls(win), 2, 'the window check and the assistant reading the user, nothing more');
    assert.equal(await page(win), 'ready');
    await win.context.close();
  });
});

describe('Feishu window: set-up of lark-cli', () => {
  it('lists the commands, opens a shell, detects nothing before 3 s, and verifies on request', async () => {
    const win = await openFeishu({ value: BOT });
    await waitForPage(win, 'need-setup');
    const text = await rootText(win);
    for (const part of [HEADING, 'lark-cli config init', 'lark-cli auth login', '初始化应用凭证（按提示输入 App ID 和 App Secret）']) {
      assert.ok(text.includes(part), part);
    }
    // The shell starts on the next frame and gets the widget's size.
    await tick(win, 32);
    const [resize] = await waitForCalls(win, 'terminal_resize');
    const terminalCalls = (await win.calls()).filter((call) => call.cmd.startsWith('terminal_')).map((call) => call.cmd);
    assert.deepEqual(terminalCalls, ['terminal_spawn', 'terminal_resize']);
    const { cols, rows } = resize.args as { cols: number; rows: number };
    assert.ok(cols > 80 && rows > 10, JSON.stringify(resize.args));

    await tick(win, 2900);
    assert.equal(await authCalls(win), 1);
    assert.equal(await statusLine(win).count(), 0);
    await tick(win, 100);
    await waitForCalls(win, 'feishu_auth_status', 2);
    await statusLine(win).waitFor();
    assert.equal(await statusLine(win).innerText(), 'cli: /opt/bin/lark-cli | identity: bot（未完成授权）');

    await verifyButton(win).click();
    await win.page.getByText(NOT_SIGNED_IN).waitFor();
    await shot(win, 'setup');

    // Signed in now: the success view for 600 ms, then the assistant; the shell is killed.
    await setAuth(win, { value: USER });
    await verifyButton(win).click();
    await win.page.getByText('授权成功').waitFor();
    assert.ok((await rootText(win)).includes('正在进入飞书助手…'));
    await waitForCalls(win, 'terminal_kill');
    await shot(win, 'setup-success');
    await tick(win, 590);
    assert.equal(await page(win), 'need-setup');
    await tick(win, 10);
    await waitForPage(win, 'ready');
    assert.deepEqual(await tabs(win), ['会话', '待回复']);
    assert.equal((await callsOf(win, 'terminal_kill')).length, 1);
    await win.context.close();
  });

  it('detection every 3 s skips failures and completes once the user signs in', async () => {
    const win = await openFeishu({
      sequence: [{ value: BOT }, { reject: 'lark-cli exec error: busy' }, { value: 'garbage' }, { value: USER }],
    });
    await waitForPage(win, 'need-setup');
    await tick(win, 6000);
    await waitForCalls(win, 'feishu_auth_status', 3);
    assert.equal(await win.page.getByTestId('setup-error').count(), 0, 'failures of the detection are not shown');
    assert.equal(await statusLine(win).count(), 0);
    await tick(win, 3000);
    await win.page.getByText('授权成功').waitFor();
    await tick(win, 600);
    await waitForPage(win, 'ready');
    // The detection stopped with the success.
    await tick(win, 9000);
    assert.equal(await authCalls(win), 5, 'four checks of the set-up and the assistant reading the user');
    await win.context.close();
  });

  it('the verify button shows a failure and is disabled while it waits', async () => {
    const win = await openFeishu({ reject: 'Feishu error: lark-cli not found' });
    await waitForPage(win, 'need-setup');
    await setAuth(win, { defer: true });
    await verifyButton(win).click();
    await until(() => verifyButton(win).isDisabled(), 'disabled while verifying');
    await win.page.evaluate(() => {
      const fake = (globalThis as any).__fake;
      fake.settle(fake.pending()[0], { error: 'Feishu error: lark-cli not found' });
    });
    await win.page.getByTestId('setup-error').waitFor();
    assert.equal(await win.page.getByTestId('setup-error').innerText(), 'Feishu error: lark-cli not found');
    assert.equal(await verifyButton(win).isDisabled(), false);
    await win.context.close();
  });

  it('"切换应用" returns to the set-up without detection; only the verify button leads back', async () => {
    const win = await openFeishu({ value: USER });
    await waitForPage(win, 'ready');
    await waitForCalls(win, 'feishu_start_watcher');
    await win.page.getByRole('button', { name: '切换应用' }).click();
    await waitForPage(win, 'switch-app');
    await waitForCalls(win, 'feishu_stop_watcher');
    const before = await authCalls(win);
    await tick(win, 9000);
    assert.equal(await authCalls(win), before, 'no detection');
    assert.equal(await page(win), 'switch-app');

    await verifyButton(win).click();
    await win.page.getByText('授权成功').waitFor();
    await tick(win, 600);
    await waitForPage(win, 'ready');
    await win.context.close();
  });
});
