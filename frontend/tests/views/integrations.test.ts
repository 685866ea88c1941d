import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import type { HandlerSpec } from '../harness/fakeTypes';
import { buildMountPage } from '../harness/mountBuild';
import { callsOf, screenshotDir, until, waitForCalls } from '../harness/wait';

let harness: FrontendHarness;
before(async () => {
  harness = await FrontendHarness.start(await buildMountPage());
});
after(async () => {
  await harness?.stop();
});

const NONE = { installed: false, managed: false, path: null, version: null };
const MANAGED = { installed: true, managed: true, path: '/home/u/.local/share/com.murmo.app/bin/lark-cli', version: 'lark-cli version 1.0.96' };
const SYSTEM = { installed: true, managed: false, path: '/usr/local/bin/lark-cli', version: 'lark-cli version 1.0.80' };
const MIRRORS_FAILED = 'Feishu error: all mirrors failed; last error: https://example.invalid/lark-cli.tar.gz: SHA-256 mismatch';

async function openPage(handlers: Record<string, HandlerSpec>, theme: 'dark' | 'light' = 'dark'): Promise<AppWindow> {
  const win = await harness.open({
    viewport: { width: 760, height: 420 },
    path: `/index.html?component=integrations&theme=${theme}`,
    handlers: { feishu_open_window: { value: null }, ...handlers },
  });
  await card(win).waitFor();
  return win;
}

const card = (win: AppWindow) => win.page.getByTestId('integration-card');
const badge = (win: AppWindow) => win.page.getByTestId('card-badge').innerText();
const note = async (win: AppWindow) => ((await win.page.getByTestId('card-note').count()) ? win.page.getByTestId('card-note').innerText() : null);
const buttons = (win: AppWindow) =>
  card(win)
    .locator('button')
    .evaluateAll((list) => list.map((button) => `${(button as HTMLButtonElement).innerText.trim()}${(button as HTMLButtonElement).disabled ? ' (disabled)' : ''}`));
const cardState = (win: AppWindow) => card(win).getAttribute('data-state');
const waitForState = (win: AppWindow, kind: string) => until(async () => (await cardState(win)) === kind, `card state ${kind}`);

async function shot(win: AppWindow, name: string): Promise<void> {
  const dir = screenshotDir();
  mkdirSync(dir, { recursive: true });
  await win.page.screenshot({ path: path.join(dir, `integrations-${name}.png`) });
}

describe('integrations page', () => {
  it('checks first, then follows an installation stage by stage to "可用" with the version note', async () => {
    const win = await openPage({
      feishu_lark_cli_status: { sequence: [{ defer: true }, { value: MANAGED }] },
      feishu_install_lark_cli: { defer: true },
    });
    assert.equal(await win.page.locator('h1').innerText(), '集成');
    assert.equal(await badge(win), '...');
    assert.deepEqual(await buttons(win), ['检查中… (disabled)']);
    await shot(win, 'loading');
    await win.page.evaluate(() => (globalThis as any).__fake.settle(0, { value: { installed: false, managed: false, path: null, version: null } }));
    await waitForState(win, 'not-installed');
    assert.equal(await badge(win), '未安装');
    assert.equal(await note(win), null);
    await shot(win, 'not-installed');

    await card(win).getByRole('button', { name: '安装 lark-cli' }).click();
    assert.equal(await badge(win), '安装中');
    assert.deepEqual(await buttons(win), ['下载中… (disabled)']);
    await waitForCalls(win, 'feishu_install_lark_cli');
    for (const [stage, label] of [
      ['downloading', '下载中…'],
      ['extracting', '解压中…'],
      ['configuring-path', '配置 PATH…'],
      ['verifying', 'verifying'],
    ]) {
      await win.emit('feishu:install-status', { stage });
      await until(async () => (await buttons(win))[0] === `${label} (disabled)`, label);
      if (stage === 'extracting') await shot(win, 'installing');
    }
    await win.emit('feishu:install-status', { stage: 'done' });
    await waitForState(win, 'installed-managed');
    assert.equal(await badge(win), '可用');
    assert.equal(await note(win), 'lark-cli version 1.0.96 · 已添加到 PATH（重启终端生效）');
    assert.deepEqual(await buttons(win), ['卸载', '打开']);
    assert.equal(await card(win).getByRole('button', { name: '卸载' }).getAttribute('title'), '卸载 lark-cli');
    assert.equal((await callsOf(win, 'feishu_lark_cli_status')).length, 2);
    await shot(win, 'installed-managed');
    await win.context.close();
  });

  it('a failed installation shows "出错" with its text; "重试" reads the status again', async () => {
    const win = await openPage({
      feishu_lark_cli_status: { value: NONE },
      feishu_install_lark_cli: { reject: MIRRORS_FAILED },
    });
    await waitForState(win, 'not-installed');
    await card(win).getByRole('button', { name: '安装 lark-cli' }).click();
    await waitForState(win, 'error');
    assert.equal(await badge(win), '出错');
    assert.equal(await win.page.getByTestId('card-error').innerText(), MIRRORS_FAILED);
    assert.deepEqual(await buttons(win), ['重试']);
    await shot(win, 'error');

    await card(win).getByRole('button', { name: '重试' }).click();
    await waitForState(win, 'not-installed');
    assert.equal(await badge(win), '未安装');
    assert.equal((await callsOf(win, 'feishu_install_lark_cli')).length, 1, 'the installation is not repeated');
    assert.equal((await callsOf(win, 'feishu_lark_cli_status')).length, 2);
    await win.context.close();
  });

  it('uninstalling the managed copy while another exists ends in "可用（系统）", which only opens', async () => {
    const win = await openPage({
      feishu_lark_cli_status: { sequence: [{ value: MANAGED }, { value: SYSTEM }] },
      feishu_uninstall_lark_cli: { value: null },
    });
    await waitForState(win, 'installed-managed');
    await card(win).getByRole('button', { name: '卸载' }).click();
    await waitForState(win, 'installed-system');
    assert.equal(await badge(win), '可用（系统）');
    // The version note belongs to the managed copy only.
    assert.equal(await note(win), '已检测到系统安装的 lark-cli，murmo 直接使用它');
    assert.deepEqual(await buttons(win), ['打开']);
    await shot(win, 'installed-system');

    await card(win).getByRole('button', { name: '打开' }).click();
    await waitForCalls(win, 'feishu_open_window');
    await win.context.close();
  });

  it('failures of reading and removing show "出错"; a window that cannot open is only logged', async () => {
    const win = await openPage({
      feishu_lark_cli_status: { sequence: [{ reject: 'status unreadable' }, { value: { ...MANAGED, version: null } }] },
      feishu_uninstall_lark_cli: { reject: 'IO error: Permission denied (os error 13)' },
      feishu_open_window: { reject: 'window creation failed' },
    });
    await waitForState(win, 'error');
    assert.equal(await win.page.getByTestId('card-error').innerText(), 'status unreadable');
    await card(win).getByRole('button', { name: '重试' }).click();
    await waitForState(win, 'installed-managed');
    // No version reported, no note.
    assert.equal(await note(win), null);

    await card(win).getByRole('button', { name: '打开' }).click();
    await until(() => win.console.some((line) => line.includes('Failed to open feishu window')), 'logged');
    assert.equal(await cardState(win), 'installed-managed');

    await card(win).getByRole('button', { name: '卸载' }).click();
    await waitForState(win, 'error');
    assert.equal(await win.page.getByTestId('card-error').innerText(), 'IO error: Permission denied (os error 13)');
    await win.context.close();
  });

  it('follows the stages only while shown', async () => {
    const win = await openPage({ feishu_lark_cli_status: { value: NONE } }, 'light');
    await waitForState(win, 'not-installed');
    assert.equal(await win.page.evaluate(() => (globalThis as any).__fake.listenerCount('feishu:install-status')), 1);
    await shot(win, 'not-installed-light');
    await win.page.evaluate(() => (globalThis as any).__mount.unmount());
    await until(async () => (await win.page.evaluate(() => (globalThis as any).__fake.listenerCount('feishu:install-status'))) === 0, 'unsubscribed');
    await win.context.close();
  });
});
