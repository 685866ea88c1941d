import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import type { HandlerSpec } from '../harness/fakeTypes';
import { callsOf, settlePage, tick, until, waitForCalls } from '../harness/wait';

let harness: FrontendHarness;
before(async () => {
  harness = await FrontendHarness.start();
});
after(async () => {
  await harness?.stop();
});

const PERMS_OK = {
  ready: true,
  checks: [
    { id: 'microphone', label: '麦克风', ok: true },
    { id: 'accessibility', label: '辅助功能', ok: true },
  ],
};
const PERMS_MISSING = {
  ready: false,
  checks: [
    { id: 'microphone', label: '麦克风', ok: false, settingsPanel: 'microphone' },
    { id: 'accessibility', label: '辅助功能', ok: true },
  ],
};
const SIGNED_IN = { isRegistered: true, isLoggedIn: true, user: null, expiresAt: null, serverUrl: 'https://orlenta.com' };
const MODELS = [{ id: 'sensevoice-small', name: 'SenseVoice Small', downloaded: true }];

interface MainOptions {
  handlers?: Record<string, HandlerSpec>;
  onboardingCompleted?: boolean;
  polish?: boolean;
  hotkey?: Record<string, string>;
}

async function openMain({ handlers = {}, onboardingCompleted = true, polish = true, hotkey }: MainOptions = {}): Promise<AppWindow> {
  const config = await nativeDefaults();
  config.general.onboardingCompleted = onboardingCompleted;
  config.polish.enabled = polish;
  if (hotkey) config.hotkey = hotkey;
  const win = await harness.open({
    label: 'main',
    clock: true,
    config,
    handlers: {
      get_app_status: { value: PERMS_OK },
      get_stt_models: { value: MODELS },
      auth_get_status: { value: SIGNED_IN },
      auth_refresh_if_needed: { value: null },
      start_session: { value: null },
      stop_session: { value: 'text' },
      request_platform_permissions: { value: null },
      ...handlers,
    },
  });
  await win.page.locator('[data-view="MainWindow"]').waitFor();
  await waitForCalls(win, 'register_hotkeys');
  await until(() => win.page.evaluate(() => (globalThis as any).__fake.listenerCount('hotkey:toggle_released') > 0), 'listeners');
  // The sign-in status is known before the first press.
  await waitForCalls(win, 'auth_get_status');
  return win;
}

// The native defaults the fake starts from, read once from a page.
let defaults: any;
async function nativeDefaults(): Promise<any> {
  if (!defaults) {
    defaults = await harness.nativeDefaults();
  }
  return structuredClone(defaults);
}

const state = (win: AppWindow, value: string, extra: Record<string, unknown> = {}) =>
  win.emit('session:state_changed', { state: value, ...extra });

describe('main window: start-up', () => {
  it('shows itself, keeps the sign-in fresh every 10 minutes and registers the hotkeys once', async () => {
    const win = await openMain();
    const cmds = (await win.calls()).map((call) => call.cmd);
    assert.ok(cmds.includes('plugin:window|show'));
    // The renewal comes first and a status read follows it (the account menu reads one too).
    assert.ok(cmds.lastIndexOf('auth_get_status') > cmds.indexOf('auth_refresh_if_needed'));
    assert.deepEqual((await callsOf(win, 'register_hotkeys')).map((call) => call.args), [
      { config: { toggle: 'Alt+Period', toggleTranslate: 'Alt+Slash', toggleChat: 'Alt+Space' } },
    ]);
    await tick(win, 600_000);
    await waitForCalls(win, 'auth_refresh_if_needed', 2);
    // A settings change reloads the settings and the sign-in state, but registers nothing.
    await settlePage(win);
    const statusReads = (await callsOf(win, 'auth_get_status')).length;
    await win.emit('config:updated', null);
    await waitForCalls(win, 'auth_get_status', statusReads + 1);
    await settlePage(win);
    assert.equal((await callsOf(win, 'register_hotkeys')).length, 1);
    assert.equal((await callsOf(win, 'auth_refresh_if_needed')).length, 2);
    await win.context.close();
  });

  it('lists repaired hotkeys in a banner until it is dismissed', async () => {
    const win = await openMain({
      handlers: {
        register_hotkeys: {
          value: [
            { field: 'toggle', oldValue: 'Hyper+K', newValue: 'Alt+Period' },
            { field: 'toggleChat', oldValue: 'Alt+≥', newValue: 'Alt+Space' },
          ],
        },
      },
    });
    const banner = win.page.locator('[data-testid="hotkey-repair-banner"]');
    await banner.waitFor();
    assert.equal(
      (await banner.innerText()).replace(/\s+/g, ' ').trim(),
      '⚠ 检测到 2 个无效热键已自动修正：toggle（Hyper+K → Alt+Period）toggleChat（Alt+≥ → Alt+Space），请前往设置确认。 ✕',
    );
    assert.equal(await banner.locator('.font-mono').count(), 2);
    assert.ok(win.console.some((line) => line.startsWith('warning: [hotkey] auto-migrated invalid keys:')), win.console.join('\n'));
    await banner.getByRole('button', { name: '关闭' }).click({ force: true });
    await until(async () => (await banner.count()) === 0, 'banner gone');
    await win.context.close();
  });

  it('shows the wizard on first run until the tray asks for the main window', async () => {
    const win = await openMain({ onboardingCompleted: false });
    const view = win.page.locator('[data-view="MainWindow"]');
    await until(async () => (await view.getAttribute('data-active-view')) === 'onboarding', 'wizard');
    await win.emit('tray:show_window', null);
    await until(async () => (await view.getAttribute('data-active-view')) === 'main', 'main screen');
    await win.context.close();
  });
});

describe('main window: hotkeys', () => {
  it('starts the session of each hotkey, and any press stops a recording', async () => {
    const table: Array<[string, boolean, Record<string, unknown>]> = [
      ['toggle', true, { mode: 'toggle', enablePolish: true, enableTranslation: false }],
      ['toggle', false, { mode: 'toggle', enablePolish: false, enableTranslation: false }],
      ['toggle_translate', true, { mode: 'toggle', enablePolish: true, enableTranslation: true }],
      ['toggle_chat', true, { mode: 'toggle', enablePolish: false, enableTranslation: false, enableChat: true }],
    ];
    for (const [hotkey, polish, config] of table) {
      const win = await openMain({ polish });
      await win.emit(`hotkey:${hotkey}_pressed`);
      const [start] = await waitForCalls(win, 'start_session');
      assert.deepEqual(start.args, { config }, `${hotkey}, polish ${polish}`);
      await state(win, 'recording');
      await win.emit(`hotkey:${hotkey}_released`);
      // Another hotkey's press stops it; it does not start another session.
      await win.emit(hotkey === 'toggle_chat' ? 'hotkey:toggle_pressed' : 'hotkey:toggle_chat_pressed');
      await waitForCalls(win, 'stop_session');
      await settlePage(win);
      assert.equal((await callsOf(win, 'start_session')).length, 1);
      await win.context.close();
    }
  });

  it('a release after 300 ms ends the recording; after 299 ms it goes on until the next press', async () => {
    for (const [held, stops] of [
      [299, false],
      [300, true],
    ] as const) {
      const win = await openMain();
      await win.emit('hotkey:toggle_pressed');
      await waitForCalls(win, 'start_session');
      await state(win, 'recording');
      await win.page.clock.runFor(held);
      await win.emit('hotkey:toggle_released');
      await settlePage(win);
      assert.equal((await callsOf(win, 'stop_session')).length, stops ? 1 : 0, `held ${held} ms`);
      if (!stops) {
        await win.emit('hotkey:toggle_pressed');
        await waitForCalls(win, 'stop_session');
        // The release of that stopping press does nothing more.
        await state(win, 'processing');
        await win.page.clock.runFor(1000);
        await win.emit('hotkey:toggle_released');
        await settlePage(win);
        assert.equal((await callsOf(win, 'stop_session')).length, 1);
      }
      await win.context.close();
    }
  });

  it('ignores presses while the session is being processed or is ready', async () => {
    const win = await openMain();
    // The overview reads the permission status once by itself.
    await waitForCalls(win, 'get_app_status');
    await settlePage(win);
    const before = new Map<string, number>();
    for (const cmd of ['get_app_status', 'start_session', 'stop_session']) before.set(cmd, (await callsOf(win, cmd)).length);
    for (const busy of ['processing', 'ready']) {
      await state(win, busy, busy === 'ready' ? { polishedText: 'x', durationSeconds: 1 } : {});
      for (const hotkey of ['toggle', 'toggle_translate', 'toggle_chat']) {
        await win.emit(`hotkey:${hotkey}_pressed`);
        await win.emit(`hotkey:${hotkey}_released`);
      }
    }
    await settlePage(win);
    for (const cmd of ['get_app_status', 'start_session', 'stop_session']) assert.equal((await callsOf(win, cmd)).length, before.get(cmd), cmd);
    await win.context.close();
  });
});

describe('main window: refused starts', () => {
  it('missing permissions: main screen, the message for 5 s, and a permission request', async () => {
    const win = await openMain({ onboardingCompleted: false, handlers: { get_app_status: { value: PERMS_MISSING } } });
    const view = win.page.locator('[data-view="MainWindow"]');
    await until(async () => (await view.getAttribute('data-active-view')) === 'onboarding', 'wizard');
    const shows = (await callsOf(win, 'plugin:window|show')).length;
    await win.emit('hotkey:toggle_pressed');
    const alert = win.page.locator('[data-testid="session-error"]');
    await alert.waitFor();
    assert.equal(await alert.innerText(), '系统权限未就绪，请允许麦克风和辅助功能');
    assert.equal(await view.getAttribute('data-active-view'), 'main');
    assert.equal((await callsOf(win, 'plugin:window|show')).length, shows + 1);
    await waitForCalls(win, 'request_platform_permissions');
    assert.equal((await callsOf(win, 'start_session')).length, 0);
    // The release finds no recording; nothing is stopped.
    await win.emit('hotkey:toggle_released');
    await tick(win, 4999);
    assert.equal(await alert.count(), 1);
    await tick(win, 1);
    // Then it fades out.
    await tick(win, 200);
    await until(async () => (await alert.count()) === 0, 'message gone after 5 s');
    assert.equal((await callsOf(win, 'stop_session')).length, 0);
    await win.context.close();
  });

  it('a service that is not ready: its message, and no permission request', async () => {
    const win = await openMain({ handlers: { auth_get_status: { value: { ...SIGNED_IN, isLoggedIn: false } } } });
    await win.emit('hotkey:toggle_translate_pressed');
    const alert = win.page.locator('[data-testid="session-error"]');
    await alert.waitFor();
    assert.equal(await alert.innerText(), '请检查服务是否已就绪');
    await settlePage(win);
    assert.equal((await callsOf(win, 'request_platform_permissions')).length, 0);
    assert.equal((await callsOf(win, 'start_session')).length, 0);
    await win.context.close();
  });

  it('a start the native side refuses is only logged', async () => {
    const win = await openMain({ handlers: { start_session: { reject: 'Cannot start session from state: Recording' } } });
    await win.emit('hotkey:toggle_chat_pressed');
    await until(() => win.console.some((line) => line.startsWith('error: Failed to start chat session')), 'log line');
    assert.equal(await win.page.locator('[data-testid="session-error"]').count(), 0);
    await win.context.close();
  });
});
