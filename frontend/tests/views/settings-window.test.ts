import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow, type OpenOptions } from '../harness/browser';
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

const SECTIONS = ['通用', '快捷键', '语音识别', 'AI 润色', '翻译', '隐私', '关于'];
const NOT_DOWNLOADED = [{ id: 'sensevoice-small', name: 'SenseVoice Small', downloaded: false }];
const DOWNLOADED = [{ ...NOT_DOWNLOADED[0], downloaded: true }];

interface SettingsOptions {
  handlers?: Record<string, HandlerSpec>;
  edit?: (config: any) => void;
  clock?: boolean;
  section?: string;
  waitForLoad?: boolean;
  extra?: Partial<OpenOptions>;
}

/** The settings window's own page (label "settings"), on the given section. */
async function openSettings({ handlers = {}, edit = () => {}, clock = false, section, waitForLoad = true, extra = {} }: SettingsOptions = {}): Promise<AppWindow> {
  const config = structuredClone(defaults);
  config.general.onboardingCompleted = true;
  edit(config);
  const win = await harness.open({
    label: 'settings',
    clock,
    config,
    handlers: {
      get_stt_models: { value: NOT_DOWNLOADED },
      get_vad_status: { value: { downloaded: true, size: 2000000 } },
      'plugin:app|version': { value: '0.1.2' },
      ...handlers,
    },
    ...extra,
  });
  await win.page.locator('[data-view="SettingsWindow"]').waitFor();
  if (waitForLoad) {
    await waitForCalls(win, 'get_config');
    await settlePage(win);
  }
  if (section) await goTo(win, section);
  return win;
}

const goTo = (win: AppWindow, label: string) => win.page.getByRole('navigation', { name: '设置' }).getByRole('button', { name: label }).click();
const title = (win: AppWindow) => win.page.locator('[data-view="SettingsWindow"] h1').innerText();
const patches = async (win: AppWindow) => (await callsOf(win, 'update_config')).map((call) => call.args.partial as any);
const switchNamed = (win: AppWindow, name: string) => win.page.getByRole('switch', { name });
const commandsSent = async (win: AppWindow) => (await win.calls()).filter((call) => !call.cmd.startsWith('plugin:')).length;

describe('settings window', () => {
  it('titles follow the sidebar; closing hides the window and keeps the section', async () => {
    const win = await openSettings();
    assert.equal(await title(win), '通用');
    assert.ok((await win.page.locator('header').innerText()).includes('调整 murmo 行为与偏好'));
    for (const label of SECTIONS) {
      await goTo(win, label);
      assert.equal(await title(win), label);
      assert.equal(await win.page.getByRole('navigation', { name: '设置' }).getByRole('button', { name: label }).getAttribute('aria-current'), 'page');
    }
    await goTo(win, '关于');
    assert.equal(await title(win), '关于');
    await win.page.getByRole('button', { name: 'Close window' }).click();
    const [hide] = await waitForCalls(win, 'plugin:window|hide');
    assert.deepEqual(hide.args, { label: 'settings' });
    // The page stays loaded while hidden: shown again, it is still on 关于.
    assert.equal(await win.page.locator('[data-view="SettingsWindow"]').getAttribute('data-section'), 'about');
    assert.equal(await title(win), '关于');
    await win.context.close();
  });

  it('the view itself never scrolls, whether a field is brought into view or a script asks', async () => {
    const win = await openSettings({ section: 'AI 润色', edit: (config) => (config.ai = { ...config.ai, useBuiltin: false }) });
    const moved = await win.page.getByRole('textbox', { name: 'API Key' }).evaluate((field) => {
      const view = document.querySelector('[data-view="SettingsWindow"]')!;
      field.scrollIntoView({ block: 'end', inline: 'end' });
      const afterField = [view.scrollLeft, view.scrollTop];
      view.scrollTo(200, 200);
      return [...afterField, view.scrollLeft, view.scrollTop, document.querySelector('nav')!.getBoundingClientRect().top];
    });
    // The decorations reach past the view's edges; scrolling the view would uncover a gap.
    assert.deepEqual(moved, [0, 0, 0, 0, 0]);
    await win.context.close();
  });

  it('inside the main window the dialog keeps 48 px clear, closes by its backdrop and reopens on 通用', async () => {
    const config = structuredClone(defaults);
    config.general.onboardingCompleted = true;
    const win = await harness.open({
      label: 'main',
      config,
      viewport: { width: 860, height: 600 },
      handlers: {
        get_app_status: { value: { ready: true, checks: [] } },
        get_stt_models: { value: [] },
        auth_get_status: { value: { isRegistered: true, isLoggedIn: false, user: null, expiresAt: null, serverUrl: '' } },
        auth_refresh_if_needed: { value: null },
        'plugin:app|version': { value: '0.1.2' },
      },
    });
    await win.page.getByTestId('main-shell').waitFor();
    const open = async () => {
      await win.page.locator('nav').getByRole('button', { name: '设置', exact: true }).click();
      await win.page.locator('[data-view="SettingsWindow"]').waitFor();
    };
    await open();
    // Measured once the opening animation (a slight scale) has ended.
    await settlePage(win);
    const size = async () => {
      const box = await win.page.locator('[data-view="SettingsWindow"]').boundingBox();
      return [Math.round(box?.width ?? 0), Math.round(box?.height ?? 0)];
    };
    await until(async () => (await size()).join() === '812,552', 'the dialog at its full size').catch(() => {});
    assert.deepEqual(await size(), [812, 552]);
    await goTo(win, '关于');
    await win.page.getByText('版本 0.1.2').waitFor();
    await win.page.mouse.click(8, 8);
    await win.page.getByTestId('settings-dialog').waitFor({ state: 'detached' });
    await open();
    assert.equal(await title(win), '通用');
    await win.context.close();
  });

  it('keeps its controls disabled and writes nothing until the settings have arrived', async () => {
    const win = await openSettings({ handlers: { get_config: { defer: true } }, waitForLoad: false });
    await waitForCalls(win, 'get_config');
    const tray = switchNamed(win, '最小化到托盘');
    assert.equal(await tray.isDisabled(), true);
    assert.equal(await win.page.getByRole('combobox', { name: '界面语言' }).isDisabled(), true);
    await win.page.getByText('最小化到托盘').click({ force: true });
    for (const label of ['快捷键', '语音识别', 'AI 润色', '翻译']) {
      await goTo(win, label);
      const enabled = await win.page.locator('[data-testid="settings-content"] :is(input, select, button[aria-label="自定义配置"]):enabled').count();
      assert.equal(enabled, 0, `${label}: every settings control waits`);
    }
    await goTo(win, '通用');
    await settlePage(win);
    assert.equal((await callsOf(win, 'update_config')).length, 0);

    await win.page.evaluate(() => {
      const fake = (globalThis as any).__fake;
      fake.settle(fake.pending()[0], { value: fake.config });
    });
    await until(async () => !(await tray.isDisabled()), 'enabled once loaded');
    await win.page.getByText('最小化到托盘').click();
    await waitForCalls(win, 'update_config');
    assert.deepEqual(await patches(win), [{ general: { ...defaults.general, onboardingCompleted: true, minimizeToTray: false } }]);
    await win.context.close();
  });
});

describe('general settings', () => {
  it('the theme changes the look and the local storage only', async () => {
    const win = await openSettings({ extra: { theme: null } });
    const look = () => win.page.evaluate(() => [localStorage.getItem('murmo-theme'), document.documentElement.classList.contains('dark')]);
    await win.page.getByRole('button', { name: '浅色' }).click();
    assert.deepEqual(await look(), ['light', false]);
    assert.equal(await win.page.getByRole('button', { name: '浅色' }).getAttribute('aria-pressed'), 'true');
    await win.page.getByRole('button', { name: '深色' }).click();
    assert.deepEqual(await look(), ['dark', true]);
    await settlePage(win);
    assert.equal((await callsOf(win, 'update_config')).length, 0);
    await win.context.close();
  });

  it('shows short language codes as their option and an unknown one as the first, writing nothing', async () => {
    for (const [stored, shown] of [
      ['en', 'en-US'],
      ['ja', 'ja-JP'],
      ['fr-FR', 'en-US'],
    ]) {
      const win = await openSettings({ edit: (config) => (config.general.language = stored) });
      assert.equal(await win.page.getByRole('combobox', { name: '界面语言' }).inputValue(), shown, stored);
      await settlePage(win);
      assert.equal((await callsOf(win, 'update_config')).length, 0, stored);
      if (stored === 'fr-FR') {
        await win.page.getByRole('combobox', { name: '界面语言' }).selectOption('zh-CN');
        await waitForCalls(win, 'update_config');
        assert.deepEqual(await patches(win), [{ general: { ...defaults.general, onboardingCompleted: true, language: 'zh-CN' } }]);
      }
      await win.context.close();
    }
  });

  it('start at login changes the system first and stores only what worked', async () => {
    const win = await openSettings({
      handlers: { set_autostart: { sequence: [{ value: null }, { reject: 'Failed to write autostart entry: Permission denied' }] } },
    });
    await win.page.getByText('登录时启动').click();
    await waitForCalls(win, 'update_config');
    const calls = (await win.calls()).filter((call) => ['set_autostart', 'update_config'].includes(call.cmd));
    assert.deepEqual(
      calls.map((call) => [call.cmd, call.args]),
      [
        ['set_autostart', { enabled: true }],
        ['update_config', { partial: { general: { ...defaults.general, onboardingCompleted: true, autoStart: true } } }],
      ],
    );
    await until(() => switchNamed(win, '登录时启动').isChecked(), 'on');

    await win.page.getByText('登录时启动').click();
    await win.page.getByTestId('autostart-error').waitFor();
    assert.equal(await win.page.getByTestId('autostart-error').innerText(), 'Failed to write autostart entry: Permission denied');
    assert.deepEqual((await callsOf(win, 'set_autostart')).map((call) => call.args), [{ enabled: true }, { enabled: false }]);
    assert.equal((await callsOf(win, 'update_config')).length, 1, 'a failure writes nothing');
    assert.equal(await switchNamed(win, '登录时启动').isChecked(), true);
    await win.context.close();
  });
});

describe('shortcuts settings', () => {
  const field = (win: AppWindow, title: string) => win.page.getByRole('textbox', { name: `${title} shortcut` });
  async function record(win: AppWindow, title: string, keys: string[]) {
    await field(win, title).focus();
    for (const key of keys) await win.page.keyboard.down(key);
    await win.page.keyboard.up(keys.at(-1)!);
    for (const key of keys.slice(0, -1).reverse()) await win.page.keyboard.up(key);
  }

  it('refuses a combination another hotkey holds, saves and registers the rest, and shows a failed registration', async () => {
    const win = await openSettings({ clock: true, section: '快捷键' });
    // Alt+/ is the translation hotkey's Alt+Slash.
    await record(win, '语音输入（切换）', ['AltLeft', 'Slash']);
    const clash = win.page.getByTestId('shortcut-toggle-clash');
    await clash.waitFor();
    assert.equal(await clash.innerText(), '此快捷键已被「翻译输入（切换）」使用，请使用其他组合键');
    assert.equal(await field(win, '语音输入（切换）').inputValue(), 'Alt+Period');
    assert.equal((await callsOf(win, 'update_config')).length, 0);
    await tick(win, 2990);
    assert.equal(await clash.count(), 1);
    await tick(win, 20);
    assert.equal(await clash.count(), 0);

    await record(win, '语音输入（切换）', ['ControlLeft', 'AltLeft', 'KeyK']);
    const [registered] = await waitForCalls(win, 'update_hotkeys');
    assert.deepEqual(await patches(win), [{ hotkey: { toggle: 'Ctrl+Alt+K', toggleTranslate: 'Alt+Slash', toggleChat: 'Alt+Space' } }]);
    assert.deepEqual(registered.args, { config: { toggle: 'Ctrl+Alt+K', toggleTranslate: 'Alt+Slash', toggleChat: 'Alt+Space' } });

    await win.page.evaluate(() => {
      (globalThis as any).__fake.handlers.update_hotkeys = { reject: 'Failed to register toggle_chat shortcut: HotKey already registered: Ctrl+Alt+J' };
    });
    await record(win, 'daz（切换）', ['ControlLeft', 'AltLeft', 'KeyJ']);
    const failure = win.page.getByTestId('shortcut-toggleChat-error');
    await until(() => failure.count(), 'the failure under its recorder');
    assert.equal(await failure.innerText(), 'Failed to register toggle_chat shortcut: HotKey already registered: Ctrl+Alt+J');
    assert.equal(await win.page.getByTestId('shortcut-toggle-error').count(), 0);
    await win.context.close();
  });
});

describe('speech recognition settings', () => {
  const row = (win: AppWindow, key: string) => win.page.getByTestId(`recognition-row-${key}`);

  it('rows write the two sections; the local row only when its model is there', async () => {
    let win = await openSettings({ section: '语音识别', edit: (config) => Object.assign(config.volcAsr, { appId: 'app', accessToken: 'tok' }) });
    await until(async () => (await callsOf(win, 'get_stt_models')).length > 0, 'models read');
    assert.equal(await row(win, 'volc').getAttribute('data-selected'), 'true');
    assert.equal(await win.page.getByTestId('volc-custom-panel').count(), 0);
    await win.page.getByRole('button', { name: 'SenseVoice Small (本地)' }).click();
    await win.page.getByRole('button', { name: '自定义配置' }).click();
    await win.page.getByTestId('volc-custom-panel').waitFor();
    await win.page.getByRole('button', { name: '豆包语音 (云端)' }).click();
    await waitForCalls(win, 'update_config', 2);
    const volcAsr = { ...defaults.volcAsr, appId: 'app', accessToken: 'tok' };
    assert.deepEqual(await patches(win), [
      { stt: defaults.stt, volcAsr: { ...volcAsr, useBuiltin: false } },
      { stt: defaults.stt, volcAsr: { ...volcAsr, useBuiltin: true } },
    ]);
    await win.page.getByRole('combobox', { name: '识别语言偏好' }).selectOption('en');
    await waitForCalls(win, 'update_config', 3);
    assert.deepEqual((await patches(win))[2], { stt: { ...defaults.stt, language: 'en' } });
    await win.context.close();

    win = await openSettings({ section: '语音识别', handlers: { get_stt_models: { sequence: [{ value: DOWNLOADED }, { value: NOT_DOWNLOADED }] }, delete_stt_model: { value: null } } });
    await row(win, 'sensevoice-small').getByRole('button', { name: '删除模型' }).waitFor();
    await win.page.getByRole('button', { name: 'SenseVoice Small (本地)' }).click();
    await waitForCalls(win, 'update_config');
    assert.deepEqual(await patches(win), [
      { stt: { ...defaults.stt, provider: 'sensevoice', modelId: 'sensevoice-small' }, volcAsr: { ...defaults.volcAsr, enabled: false } },
    ]);
    await until(async () => (await row(win, 'sensevoice-small').getAttribute('data-selected')) === 'true', 'local selected');
    await row(win, 'sensevoice-small').getByRole('button', { name: '删除模型' }).click();
    await row(win, 'sensevoice-small').getByRole('button', { name: '下载' }).waitFor();
    assert.deepEqual((await callsOf(win, 'delete_stt_model')).map((call) => call.args), [{ modelId: 'sensevoice-small' }]);
    assert.equal(await row(win, 'sensevoice-small').getAttribute('data-selected'), 'true', 'the settings stay');
    await win.context.close();
  });

  it('follows a download to 100 before the command returns; shows a failure under the row; listens while it exists', async () => {
    const win = await openSettings({ section: '语音识别', handlers: { download_stt_model: { defer: true } } });
    const local = row(win, 'sensevoice-small');
    const progress = local.getByTestId('download-progress');
    const emit = (percent: number) => win.emit('stt:download_progress', { modelId: 'sensevoice-small', percent, bytesDownloaded: percent * 1000 });
    const settleDownload = (outcome: object) =>
      win.page.evaluate((o) => {
        const fake = (globalThis as any).__fake;
        const index = fake.pending().find((i: number) => fake.calls[i].cmd === 'download_stt_model');
        fake.settle(index, o);
      }, outcome);
    assert.equal(await win.page.evaluate(() => (globalThis as any).__fake.listenerCount('stt:download_progress')), 1);

    await local.getByRole('button', { name: '下载' }).click();
    await progress.waitFor();
    assert.ok((await progress.innerText()).includes('正在下载…'));
    assert.ok((await progress.innerText()).includes('0%'));
    for (const percent of [12.4, 50, 95, 97, 98]) await emit(percent);
    assert.ok((await progress.innerText()).includes('98%'));
    const listed = (await callsOf(win, 'get_stt_models')).length;
    await emit(100);
    await progress.waitFor({ state: 'detached' });
    assert.equal((await callsOf(win, 'get_stt_models')).length, listed + 1, 'the list is read again');
    await settleDownload({ value: null });
    await waitForCalls(win, 'get_stt_models', listed + 2);

    await local.getByRole('button', { name: '下载' }).click();
    await settleDownload({ error: 'STT error: HTTP error: Failed to connect to 127.0.0.1 port 9: Connection refused' });
    const error = win.page.getByTestId('download-error-sensevoice-small');
    await error.waitFor();
    assert.equal(await error.innerText(), 'STT error: HTTP error: Failed to connect to 127.0.0.1 port 9: Connection refused');
    assert.equal(await local.getByRole('button', { name: '下载' }).count(), 1);

    // Running already (started from the other settings page): the progress stays.
    await local.getByRole('button', { name: '下载' }).click();
    assert.equal(await error.count(), 0, 'a new attempt clears the old failure');
    await settleDownload({ error: 'STT error: A download of sensevoice-small is already running' });
    await emit(40);
    await until(async () => (await progress.innerText()).includes('40%'), '40%');
    assert.equal(await error.count(), 0);

    await goTo(win, '通用');
    assert.equal(await win.page.evaluate(() => (globalThis as any).__fake.listenerCount('stt:download_progress')), 0);
    // A page made anew learns of a running download from its progress.
    await goTo(win, '语音识别');
    await until(() => win.page.evaluate(() => (globalThis as any).__fake.listenerCount('stt:download_progress') === 1), 'listening');
    await emit(60);
    await until(async () => (await progress.count()) === 1 && (await progress.innerText()).includes('60%'), '60% on the new page');
    await win.context.close();
  });

  it('voice-activity model: state, download, failure', async () => {
    const win = await openSettings({
      section: '语音识别',
      handlers: { get_vad_status: { reject: 'no state' }, download_stt_model: { sequence: [{ reject: 'STT error: No model source is configured in this build (MURMO_MODEL_HOST)' }, { value: null }] } },
    });
    const box = win.page.getByTestId('vad-box');
    await until(async () => (await box.innerText()).includes('未安装'), 'a failed read counts as missing');
    await box.getByRole('button', { name: '下载 (2 MB)' }).click();
    await win.page.getByTestId('vad-error').waitFor();
    assert.equal(await win.page.getByTestId('vad-error').innerText(), 'STT error: No model source is configured in this build (MURMO_MODEL_HOST)');
    await box.getByRole('button', { name: '下载 (2 MB)' }).click();
    await until(async () => (await box.innerText()).includes('已安装'), 'installed');
    assert.deepEqual((await callsOf(win, 'download_stt_model')).map((call) => call.args), [{ modelId: 'silero-vad' }, { modelId: 'silero-vad' }]);
    assert.equal(await win.page.getByTestId('vad-error').count(), 0);
    await win.context.close();
  });

  it('credentials: App ID once per character under slow answers; the token on Enter and on leaving; a failed token write says so', async () => {
    const win = await openSettings({
      section: '语音识别',
      handlers: { update_config: { delay: 150 } },
      edit: (config) => (config.volcAsr.useBuiltin = false),
    });
    const appId = win.page.getByRole('textbox', { name: 'App ID' });
    await appId.click();
    await win.page.keyboard.type('abcdef');
    assert.equal(await appId.inputValue(), 'abcdef');
    for (let count = 1; count <= 6; count++) {
      await waitForCalls(win, 'update_config', count);
      assert.equal(await appId.inputValue(), 'abcdef', 'nothing typed is lost while answers are pending');
    }
    assert.deepEqual((await patches(win)).map((patch) => patch.volcAsr.appId), ['a', 'ab', 'abc', 'abcd', 'abcde', 'abcdef']);
    await until(() => win.page.evaluate(() => (globalThis as any).__fake.config.volcAsr.appId === 'abcdef'), 'stored');

    const token = win.page.getByRole('textbox', { name: 'Access Token' });
    assert.equal(await token.getAttribute('type'), 'password');
    await token.fill('tok-1');
    await token.press('Enter');
    await win.page.getByRole('textbox', { name: 'Resource ID' }).click();
    await waitForCalls(win, 'update_config', 8);
    assert.deepEqual((await patches(win)).slice(6).map((patch) => patch.volcAsr.accessToken), ['tok-1', 'tok-1']);

    await win.page.evaluate(() => ((globalThis as any).__fake.handlers.update_config = { sequence: [{ reject: 'Config error: keychain locked' }, { delay: 0 }] }));
    await token.fill('tok-2');
    await token.press('Enter');
    const error = win.page.getByTestId('Access Token-error');
    await error.waitFor();
    assert.equal(await error.innerText(), 'Config error: keychain locked');
    assert.equal(await token.inputValue(), 'tok-2', 'the typed copy stays');
    await win.page.getByRole('textbox', { name: 'Resource ID' }).click();
    await error.waitFor({ state: 'detached' });
    await win.context.close();
  });
});

describe('AI and translation settings', () => {
  const custom = { provider: 'openai', baseUrl: 'https://llm.example/v1', model: 'm', apiKey: 'sk-old', polishModel: 'pm', translationModel: 'tm', chatModel: '', useBuiltin: false };

  it('each control writes its section whole, hidden fields included; the key on Enter and on leaving', async () => {
    const win = await openSettings({ section: 'AI 润色', edit: (config) => (config.ai = { ...custom }) });
    await win.page.getByText('启用 AI 润色').click();
    await win.page.getByRole('combobox', { name: '服务商' }).selectOption('anthropic');
    await waitForCalls(win, 'update_config', 2);
    const model = win.page.getByRole('textbox', { name: '模型', exact: true });
    await model.click();
    await model.press('End');
    await win.page.keyboard.type('x');
    await waitForCalls(win, 'update_config', 3);
    const key = win.page.getByRole('textbox', { name: 'API Key' });
    await key.fill('sk-new');
    await key.press('Enter');
    await win.page.getByRole('textbox', { name: 'API 地址' }).click();
    await waitForCalls(win, 'update_config', 5);
    const ai = { ...custom, provider: 'anthropic', model: 'mx' };
    assert.deepEqual(await patches(win), [
      { polish: { ...defaults.polish, enabled: false } },
      { ai: { ...custom, provider: 'anthropic' } },
      { ai },
      { ai: { ...ai, apiKey: 'sk-new' } },
      { ai: { ...ai, apiKey: 'sk-new' } },
    ]);

    await win.page.getByRole('button', { name: '内置默认' }).click();
    await win.page.getByTestId('custom-ai-fields').waitFor({ state: 'detached' });
    assert.deepEqual((await patches(win))[5], { ai: { ...ai, apiKey: 'sk-new', useBuiltin: true } });
    await win.page.getByRole('button', { name: '自定义配置' }).click();
    await win.page.getByTestId('custom-ai-fields').waitFor();
    assert.equal(await win.page.getByRole('textbox', { name: 'API 地址' }).inputValue(), 'https://llm.example/v1');
    assert.equal(await win.page.getByRole('textbox', { name: '模型', exact: true }).inputValue(), 'mx');
    await win.context.close();
  });

  it('a target language outside the list shows 英语 and writes nothing until one is chosen', async () => {
    const win = await openSettings({ section: '翻译', edit: (config) => (config.translation.targetLanguage = 'it-IT') });
    const list = win.page.getByRole('combobox', { name: '目标语言' });
    assert.equal(await list.inputValue(), 'en-US');
    assert.equal(await list.locator('option:checked').innerText(), '英语');
    await settlePage(win);
    assert.equal((await callsOf(win, 'update_config')).length, 0);
    await list.selectOption('ja-JP');
    await waitForCalls(win, 'update_config');
    assert.deepEqual(await patches(win), [{ translation: { enabled: false, targetLanguage: 'ja-JP' } }]);
    await win.context.close();
  });
});

describe('privacy and about', () => {
  it('about shows the running version; the two inert buttons send nothing', async () => {
    const win = await openSettings({ section: '关于' });
    await win.page.getByText('版本 0.1.2').waitFor();
    const before = await commandsSent(win);
    await win.page.getByRole('button', { name: '检查更新' }).click();
    await goTo(win, '隐私');
    await win.page.getByRole('button', { name: /清除所有历史与缓存/ }).click();
    await settlePage(win);
    assert.equal(await commandsSent(win), before);
    await win.context.close();
  });
});
