import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import type { HandlerSpec } from '../harness/fakeTypes';
import { callsOf, settlePage, tick, until, waitForCalls } from '../harness/wait';

let harness: FrontendHarness;
let defaults: any;
before(async () => {
  harness = await FrontendHarness.start();
  defaults = await harness.nativeDefaults();
});
after(async () => {
  await harness?.stop();
});

const SIGNED_OUT = { isRegistered: true, isLoggedIn: false, user: null, expiresAt: null, serverUrl: 'https://orlenta.com' };
const SIGNED_IN = { ...SIGNED_OUT, isLoggedIn: true, user: { sub: 'u', username: 'bob', email: 'b@x.io', nickname: null, avatarUrl: null } };
const PERMS_OK = {
  ready: true,
  checks: [
    { id: 'microphone', label: '麦克风', ok: true },
    { id: 'accessibility', label: '辅助功能', ok: true },
  ],
};
const MIC_MISSING = {
  ready: false,
  checks: [
    { id: 'microphone', label: '麦克风', ok: false, settingsPanel: 'microphone' },
    { id: 'accessibility', label: '辅助功能', ok: true },
  ],
};

async function openMain(
  { handlers = {}, clock = false }: { handlers?: Record<string, HandlerSpec>; clock?: boolean } = {},
  edit: (config: any) => void = () => {},
): Promise<AppWindow> {
  const config = structuredClone(defaults);
  config.general.onboardingCompleted = true;
  edit(config);
  const win = await harness.open({
    label: 'main',
    clock,
    config,
    handlers: {
      get_app_status: { value: PERMS_OK },
      get_stt_models: { value: [] },
      auth_get_status: { value: SIGNED_OUT },
      auth_refresh_if_needed: { value: null },
      auth_feishu_available: { value: false },
      app_exit: { value: null },
      trigger_chat_mode: { value: null },
      open_privacy_settings: { value: null },
      ...handlers,
    },
  });
  await win.page.getByTestId('main-shell').waitFor();
  // Writes wait for the settings.
  await waitForCalls(win, 'get_config');
  await settlePage(win);
  return win;
}

const windowCalls = async (win: AppWindow) =>
  (await win.calls()).filter((call) => call.cmd.startsWith('plugin:window|') && call.cmd !== 'plugin:window|show').map((call) => call.cmd.slice(14));
const patches = async (win: AppWindow) => (await callsOf(win, 'update_config')).map((call) => call.args.partial as any);
const dialog = (win: AppWindow) => win.page.getByTestId('close-dialog');
const pressClose = (win: AppWindow) => win.page.getByRole('button', { name: 'Close window' }).click();

describe('main window: title bar', () => {
  it('close follows the remembered choice, and asks while there is none', async () => {
    const table: Array<[string | null, string[], string[]]> = [
      ['quit', [], ['app_exit']],
      ['minimize', ['hide'], []],
    ];
    for (const [closeAction, windowOps, commands] of table) {
      const win = await openMain({}, (config) => (config.general.closeAction = closeAction));
      await pressClose(win);
      await until(async () => (await windowCalls(win)).length + (await callsOf(win, 'app_exit')).length > 0, `${closeAction}`);
      assert.deepEqual(await windowCalls(win), windowOps, `${closeAction}`);
      assert.equal((await callsOf(win, 'app_exit')).length, commands.length, `${closeAction}`);
      assert.equal(await dialog(win).count(), 0);
      await win.context.close();
    }
  });

  it('the dialog starts on 最小化到托盘 without remembering; remembering stores the choice', async () => {
    const win = await openMain();
    await pressClose(win);
    await dialog(win).waitFor();
    assert.equal(await win.page.getByRole('radio', { name: /最小化到托盘/ }).isChecked(), true);
    assert.equal(await win.page.getByRole('checkbox', { name: '不再提示' }).isChecked(), false);
    await win.page.getByRole('button', { name: '确认' }).click();
    await waitForCalls(win, 'plugin:window|hide');
    assert.deepEqual(await patches(win), []);

    await pressClose(win);
    await dialog(win).waitFor();
    await win.page.getByRole('checkbox', { name: '不再提示' }).check();
    await win.page.getByRole('button', { name: '确认' }).click();
    await waitForCalls(win, 'plugin:window|hide', 2);
    await waitForCalls(win, 'update_config');
    assert.deepEqual(await patches(win), [{ general: { ...defaults.general, onboardingCompleted: true, closeAction: 'minimize' } }]);
    // From now on closing hides at once.
    await until(async () => (await dialog(win).count()) === 0, 'dialog gone');
    await pressClose(win);
    await waitForCalls(win, 'plugin:window|hide', 3);
    await settlePage(win);
    assert.equal(await dialog(win).count(), 0);

    // 取消 leaves everything as it was.
    await win.page.evaluate(() => ((globalThis as any).__fake.config.general.closeAction = null));
    await win.emit('config:updated', null);
    await until(async () => {
      await pressClose(win);
      return (await dialog(win).count()) === 1;
    }, 'asks again');
    const hides = (await callsOf(win, 'plugin:window|hide')).length;
    await win.page.getByRole('button', { name: '取消' }).click();
    await until(async () => (await dialog(win).count()) === 0, 'cancelled');
    assert.equal((await callsOf(win, 'plugin:window|hide')).length, hides);
    await win.context.close();
  });

  it('a remembered 退出程序 quits once the choice is stored, or after 2 s at most', async () => {
    for (const answered of [true, false]) {
      const win = await openMain({ clock: true, handlers: { update_config: { defer: true } } });
      await pressClose(win);
      await dialog(win).waitFor();
      await win.page.getByText('退出程序', { exact: true }).click({ force: true });
      assert.equal(await win.page.getByRole('radio', { name: /退出程序/ }).isChecked(), true);
      await win.page.getByRole('checkbox', { name: '不再提示' }).check();
      await win.page.getByRole('button', { name: '确认' }).click();
      const [update] = await waitForCalls(win, 'update_config');
      assert.equal((update.args.partial as any).general.closeAction, 'quit');
      await tick(win, 1000);
      assert.equal((await callsOf(win, 'app_exit')).length, 0, 'waits for the write');
      if (answered) {
        await win.page.evaluate(() => {
          const fake = (globalThis as any).__fake;
          fake.settle(fake.pending()[0], { value: fake.config });
        });
      } else {
        await tick(win, 1000);
      }
      await waitForCalls(win, 'app_exit');
      await win.context.close();
    }
  });

  it('minimize hides to the tray or minimizes, by the setting; maximize toggles', async () => {
    for (const [toTray, op] of [
      [true, 'hide'],
      [false, 'minimize'],
    ] as const) {
      const win = await openMain({}, (config) => (config.general.minimizeToTray = toTray));
      await win.page.getByRole('button', { name: 'Minimize window' }).click();
      await win.page.getByRole('button', { name: 'Toggle maximize window' }).click();
      await until(async () => (await windowCalls(win)).length === 2, 'two window operations');
      assert.deepEqual(await windowCalls(win), [op, 'toggle_maximize']);
      await win.context.close();
    }
  });
});

describe('main window: pages', () => {
  it('lists four pages, switches between them, and shows a session error on each', async () => {
    const win = await openMain();
    const nav = win.page.locator('nav');
    assert.deepEqual(await nav.getByRole('button').allInnerTexts(), ['总览', '历史记录', '词典', '账号与个性化', '设置']);
    assert.equal(await win.page.getByText('集成').count(), 0);
    await win.emit('session:error', { message: 'Pipeline start failed: no device', code: 'pipeline_start_failed' });
    for (const [label, page] of [
      ['历史记录', 'history'],
      ['账号与个性化', 'profile'],
      ['总览', 'home'],
    ]) {
      await nav.getByRole('button', { name: label }).click();
      await until(async () => (await win.page.getByTestId('page-area').getAttribute('data-page')) === page, page);
      assert.equal(await nav.getByRole('button', { name: label }).getAttribute('aria-current'), 'page');
      assert.equal(await win.page.getByTestId('session-error').innerText(), 'Pipeline start failed: no device');
    }
    await win.emit('session:state_changed', { state: 'recording' });
    await until(async () => (await win.page.getByTestId('session-error').count()) === 0, 'cleared by a new state');
    await win.context.close();
  });

  it('the overview reads the figures, the hotkeys and opens the guide and the assistant', async () => {
    const win = await openMain({}, (config) => {
      config.stats.totalCharsRaw = 3000;
      config.stats.totalDictationSeconds = 1800;
      config.hotkey.toggleChat = '';
    });
    await until(async () => (await win.page.getByTestId('stat-card').first().innerText()).includes('30 min'), 'figures');
    const cards = (await win.page.getByTestId('stat-card').allInnerTexts()).map((text) => text.replace(/\s+/g, ' ').trim());
    assert.deepEqual(cards, ['30 min 总口述时间', '3K 字 口述字数', '30 min 节省时间', '100 每分钟字数 平均口述速度']);
    const features = win.page.getByTestId('feature-card');
    assert.ok((await features.nth(0).innerText()).includes('Alt + Period'));
    assert.ok((await features.nth(1).innerText()).includes('未设置'));
    await features.nth(1).click();
    await waitForCalls(win, 'trigger_chat_mode');

    await win.page.getByRole('button', { name: '使用指南' }).click();
    const guide = win.page.getByTestId('guide-dialog');
    await guide.waitFor();
    assert.ok((await guide.innerText()).includes('1. 开始录音'));
    await win.page.getByRole('button', { name: '知道了' }).click();
    await until(async () => (await guide.count()) === 0, 'guide closed');
    await win.context.close();
  });
});

describe('main window: readiness', () => {
  it('a missing permission: its chip opens the pane; polled every 2 s until granted, then no more', async () => {
    const win = await openMain({ clock: true, handlers: { get_app_status: { sequence: [{ value: MIC_MISSING }, { value: MIC_MISSING }, { value: PERMS_OK }] } } });
    const banner = win.page.getByTestId('permission-banner');
    await banner.waitFor();
    assert.ok((await banner.innerText()).includes('麦克风未授权'));
    assert.ok(!(await banner.innerText()).includes('辅助功能未授权'));
    assert.ok((await banner.innerText()).includes('提示：按下Alt + Period也可快速申请权限'));
    await win.page.getByRole('button', { name: '打开麦克风设置' }).click();
    await waitForCalls(win, 'open_privacy_settings');
    assert.deepEqual((await callsOf(win, 'open_privacy_settings'))[0].args, { panel: 'microphone' });

    const polls = async () => (await callsOf(win, 'get_app_status')).length;
    const start = await polls();
    await tick(win, 1999);
    assert.equal(await polls(), start);
    await tick(win, 1);
    await waitForCalls(win, 'get_app_status', start + 1);
    await tick(win, 2000);
    await waitForCalls(win, 'get_app_status', start + 2);
    await until(async () => (await banner.count()) === 0, 'banner gone once granted');
    await tick(win, 6000);
    assert.equal(await polls(), start + 2, 'no polling once ready');
    await win.context.close();
  });

  it('gaining the focus reads the status and the models again; no answer means no banner and no polling', async () => {
    const win = await openMain({ clock: true, handlers: { get_app_status: { reject: 'IO error: busy' } } });
    const before = { status: (await callsOf(win, 'get_app_status')).length, models: (await callsOf(win, 'get_stt_models')).length };
    await tick(win, 5000);
    assert.equal((await callsOf(win, 'get_app_status')).length, before.status);
    await win.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitForCalls(win, 'get_app_status', before.status + 1);
    await waitForCalls(win, 'get_stt_models', before.models + 1);
    assert.equal(await win.page.getByTestId('permission-banner').count(), 0);
    assert.equal(await win.page.getByTestId('service-status').count(), 1);
    await win.context.close();
  });

  it('summarises the services and offers the sign-in, held while one runs', async () => {
    const headline = (win: AppWindow) => win.page.getByTestId('service-status-text').innerText();
    let win = await openMain({}, (config) => (config.polish.enabled = false));
    await until(async () => (await headline(win)) === '服务不可用 · 2 项未就绪', 'two rows, polishing off');
    assert.equal(await win.page.getByTestId('service-source').innerText(), '登录账号');
    assert.equal(await win.page.getByTestId('service-source').getAttribute('data-icon'), 'Cloud');
    await win.context.close();

    win = await openMain({ handlers: { auth_login: { defer: true } } });
    await until(async () => (await headline(win)) === '服务不可用 · 3 项未就绪', 'three rows');
    await win.page.getByTestId('service-status').getByRole('button').first().click();
    const rows = win.page.getByTestId('service-check');
    assert.deepEqual(await rows.evaluateAll((nodes) => nodes.map((node) => node.getAttribute('data-check'))), ['account', 'asr', 'polish']);
    await rows.first().getByRole('button', { name: '登录' }).click();
    await waitForCalls(win, 'auth_login');
    await win.page.getByText('等待浏览器授权…').first().waitFor();
    assert.equal(await rows.first().getByRole('button', { name: '登录' }).isDisabled(), true);
    await win.context.close();

    win = await openMain({ handlers: { auth_get_status: { value: SIGNED_IN } } }, (config) => {
      config.polish.enabled = false;
    });
    await until(async () => (await headline(win)) === '服务可用', 'ready when signed in');
    await win.context.close();
  });
});
