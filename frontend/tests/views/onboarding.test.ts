import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import type { HandlerSpec } from '../harness/fakeTypes';
import { callsOf, settlePage, until, waitForCalls } from '../harness/wait';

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

async function openWizard(handlers: Record<string, HandlerSpec> = {}, edit: (config: any) => void = () => {}): Promise<AppWindow> {
  const config = structuredClone(defaults);
  edit(config);
  const win = await harness.open({
    label: 'main',
    config,
    handlers: {
      get_app_status: { value: { ready: true, checks: [] } },
      get_stt_models: { value: [] },
      auth_get_status: { value: SIGNED_OUT },
      auth_refresh_if_needed: { value: null },
      auth_feishu_available: { value: false },
      list_audio_devices: { value: [{ id: '', name: 'System Default', is_default: true }] },
      set_audio_device: { value: null },
      set_api_key: { value: null },
      trigger_chat_mode: { value: null },
      ...handlers,
    },
  });
  await win.page.getByText('欢迎使用 murmo').waitFor();
  return win;
}

const button = (win: AppWindow, name: string) => win.page.getByRole('button', { name, exact: true });
const step = (win: AppWindow) => win.page.getByTestId('onboarding').getAttribute('data-step');
const cardWidth = (win: AppWindow) =>
  win.page.getByTestId('wizard-step-dots').evaluate((dots) => (dots.parentElement as HTMLElement).getBoundingClientRect().width);
const patches = async (win: AppWindow) => (await callsOf(win, 'update_config')).map((call) => call.args.partial as any);

async function goToStep(win: AppWindow, target: number): Promise<void> {
  const order = ['开始设置', '下一步', '跳过', '跳过'];
  for (let at = Number(await step(win)); at < target; at++) {
    await button(win, order[at - 1]).click();
    await until(async () => Number(await step(win)) === at + 1, `step ${at + 1}`);
  }
}

describe('first run: moving through the steps', () => {
  it('goes forward and back, widens on the last step, and finishing opens the main window', async () => {
    const feishuUser = { sub: 'f1', username: 'lark_user', email: 'ou_1@feishu.orlenta.com', nickname: '小林', avatarUrl: null };
    const win = await openWizard({ auth_get_status: { value: { ...SIGNED_OUT, isLoggedIn: true, user: feishuUser } } });
    assert.equal(await cardWidth(win), 448);
    await goToStep(win, 3);
    // Signed in with Feishu: the placeholder address is not shown.
    await win.page.getByText('已登录为 小林').waitFor();
    assert.equal((await win.page.getByText('已登录为 小林').innerText()).trim(), '已登录为 小林');
    await button(win, '上一步').click();
    await until(async () => (await step(win)) === '2', 'back to 2');
    await goToStep(win, 5);
    assert.equal(await cardWidth(win), 672);
    assert.equal(await win.page.getByLabel('语音输入 示例').innerText(), '试试说：嗯那个明天要做三件事，一是跟产品对一下排期，二是确认设计稿，三是把周报发到群里。');
    await button(win, '打开助手').click();
    await waitForCalls(win, 'trigger_chat_mode');
    await button(win, '上一步').click();
    await until(async () => (await cardWidth(win)) === 448, 'narrow again');
    await goToStep(win, 5);

    assert.equal((await callsOf(win, 'update_config')).length, 0, 'skipping writes nothing');
    await button(win, '开始使用').click();
    await win.page.getByText('Hi，欢迎使用 murmo').waitFor();
    assert.deepEqual(await patches(win), [{ general: { ...defaults.general, onboardingCompleted: true } }]);
    assert.equal(await win.page.locator('[data-view="MainWindow"]').getAttribute('data-active-view'), 'main');
    await win.context.close();
  });

  it('the try-it step shows the hotkeys as the user reads them, or 未设置', async () => {
    const win = await openWizard({}, (config) => {
      config.hotkey.toggleTranslate = '  ';
    });
    await goToStep(win, 5);
    const caps = await win.page.locator('kbd').allInnerTexts();
    assert.deepEqual(caps, ['Alt + Period', '未设置', 'Alt + Space']);
    await win.context.close();
  });
});

describe('first run: microphone and hotkeys', () => {
  it('lists the inputs, passes the choice on, and measures the fake input’s level', async () => {
    const win = await openWizard();
    await goToStep(win, 2);
    const select = win.page.getByRole('combobox', { name: '麦克风' });
    await until(async () => (await select.locator('option').count()) === 2, 'devices');
    assert.deepEqual(await select.locator('option').allInnerTexts(), ['系统默认', 'System Default']);
    await select.selectOption({ label: 'System Default' });
    await waitForCalls(win, 'set_audio_device');
    assert.deepEqual((await callsOf(win, 'set_audio_device'))[0].args, { deviceId: '' });

    await button(win, '测试麦克风').click();
    await button(win, '停止测试').waitFor();
    const bar = win.page.getByTestId('level-bar');
    await until(async () => (await bar.evaluate((el) => parseFloat(el.style.width))) > 0, 'a level above 0');
    await button(win, '停止测试').click();
    await button(win, '测试麦克风').waitFor();
    assert.equal(await bar.evaluate((el) => el.style.width), '0%');
    await win.context.close();
  });

  it('names a refused microphone', async () => {
    const win = await openWizard();
    await goToStep(win, 2);
    await win.page.evaluate(() => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    });
    await button(win, '测试麦克风').click();
    await win.page.getByText('麦克风权限被拒绝，请在系统设置中允许访问后重试。').waitFor();
    assert.equal(await button(win, '测试麦克风').count(), 1);
    await win.context.close();
  });

  it('a captured hotkey is saved and registered; Escape and the same value save nothing; an unknown key is refused', async () => {
    const win = await openWizard();
    await goToStep(win, 2);
    const field = win.page.getByRole('textbox', { name: '翻译输入 shortcut' });

    await field.focus();
    await win.page.getByText('请按下想修改的按键组合').waitFor();
    await win.page.keyboard.down('Control');
    await win.page.keyboard.down('KeyJ');
    assert.equal(await field.inputValue(), 'Ctrl+J');
    await win.page.keyboard.up('KeyJ');
    await win.page.keyboard.up('Control');
    await waitForCalls(win, 'update_hotkeys');
    assert.deepEqual(await patches(win), [{ hotkey: { toggle: 'Alt+Period', toggleTranslate: 'Ctrl+J', toggleChat: 'Alt+Space' } }]);
    assert.deepEqual((await callsOf(win, 'update_hotkeys'))[0].args, {
      config: { toggle: 'Alt+Period', toggleTranslate: 'Ctrl+J', toggleChat: 'Alt+Space' },
    });
    await until(async () => (await field.inputValue()) === 'Ctrl+J', 'stored value shown');

    // Escape, and a release with the stored value, save nothing.
    await field.focus();
    await win.page.keyboard.down('Alt');
    await win.page.keyboard.down('KeyQ');
    assert.equal(await field.inputValue(), 'Alt+Q');
    await win.page.keyboard.press('Escape');
    await win.page.keyboard.up('KeyQ');
    await win.page.keyboard.up('Alt');
    await field.focus();
    await win.page.keyboard.down('Control');
    await win.page.keyboard.press('KeyJ');
    await win.page.keyboard.up('Control');

    // A key the global shortcut registrar does not know.
    await field.focus();
    await field.dispatchEvent('keydown', { key: 'ü', code: 'BracketLeft', altKey: true });
    await field.dispatchEvent('keyup', { key: 'ü', code: 'BracketLeft' });
    await win.page.getByText('此快捷键已被系统保留，请使用其他组合键').waitFor();
    await settlePage(win);
    assert.equal((await callsOf(win, 'update_config')).length, 1);
    assert.equal(await field.inputValue(), 'Ctrl+J');
    await win.context.close();
  });

  it('a hotkey field pauses the global hotkeys while it captures, until it ends or its step goes away', async () => {
    const win = await openWizard();
    await goToStep(win, 2);
    const field = win.page.getByRole('textbox', { name: '翻译输入 shortcut' });
    await field.focus();
    await waitForCalls(win, 'suspend_hotkeys');
    await win.page.keyboard.down('Alt');
    await win.page.keyboard.down('Period');
    await win.page.keyboard.up('Period');
    await win.page.keyboard.up('Alt');
    await waitForCalls(win, 'resume_hotkeys');
    await waitForCalls(win, 'update_hotkeys');
    assert.deepEqual((await callsOf(win, 'update_hotkeys'))[0].args, {
      config: { toggle: 'Alt+Period', toggleTranslate: 'Alt+.', toggleChat: 'Alt+Space' },
    });

    // Leaving the step while a field still captures (no blur reaches it) ends the pause too.
    await field.focus();
    await waitForCalls(win, 'suspend_hotkeys', 2);
    await win.page.evaluate(() =>
      [...document.querySelectorAll('button')].find((button) => button.textContent?.trim() === '上一步')!.click(),
    );
    await until(async () => (await step(win)) === '1', 'back on step 1');
    await waitForCalls(win, 'resume_hotkeys', 2);
    await win.context.close();
  });

  it('a hotkey field ends its capture and the pause when the window loses the keyboard', async () => {
    const win = await openWizard();
    await goToStep(win, 2);
    const field = win.page.getByRole('textbox', { name: '翻译输入 shortcut' });
    await field.focus();
    await waitForCalls(win, 'suspend_hotkeys');
    await win.page.getByText('请按下想修改的按键组合').waitFor();
    // The field keeps its focus and hears no blur; only the window's blur says it.
    await win.page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
    await waitForCalls(win, 'resume_hotkeys');
    await until(async () => (await win.page.getByText('请按下想修改的按键组合').count()) === 0, 'the hint gone');
    assert.equal(await field.evaluate((el) => el === document.activeElement), false);
    await win.page.keyboard.down('KeyK');
    await win.page.keyboard.up('KeyK');
    await settlePage(win);
    assert.equal((await callsOf(win, 'update_hotkeys')).length, 0, 'a later key records nothing');
    await win.context.close();
  });
});

describe('first run: own credentials', () => {
  it('switches only the filled service and stores the key under the provider', async () => {
    const win = await openWizard();
    await goToStep(win, 4);
    await win.page.getByRole('textbox', { name: 'API Key' }).fill('  sk-test  ');
    await button(win, '下一步').click();
    await until(async () => (await step(win)) === '5', 'step 5');
    assert.deepEqual(await patches(win), [
      { ai: { ...defaults.ai, useBuiltin: false, baseUrl: '', model: '', apiKey: 'sk-test' } },
    ]);
    assert.deepEqual((await callsOf(win, 'set_api_key')).map((call) => call.args), [{ provider: 'openai', key: 'sk-test' }]);

    await button(win, '上一步').click();
    await until(async () => (await step(win)) === '4', 'back to 4');
    await win.page.getByRole('textbox', { name: 'API Key' }).fill('');
    await win.page.getByRole('textbox', { name: 'App ID' }).fill('app-1');
    await win.page.getByRole('textbox', { name: 'Access Token' }).fill('tok-1');
    await win.page.getByRole('textbox', { name: 'Resource ID' }).fill(' ');
    await button(win, '下一步').click();
    await until(async () => (await step(win)) === '5', 'step 5 again');
    const second = (await patches(win))[1];
    assert.deepEqual(Object.keys(second), ['stt', 'volcAsr']);
    assert.deepEqual(second.volcAsr, {
      ...defaults.volcAsr,
      enabled: true,
      useBuiltin: false,
      appId: 'app-1',
      accessToken: 'tok-1',
      resourceId: 'volc.seedasr.sauc.duration',
    });
    assert.equal(second.stt.provider, 'volc');
    assert.equal((await callsOf(win, 'set_api_key')).length, 1);
    await win.context.close();
  });

  it('a failed save is logged and the wizard moves on', async () => {
    const win = await openWizard({ update_config: { reject: 'Config error: keychain locked' } });
    await goToStep(win, 4);
    await win.page.getByRole('textbox', { name: 'App ID' }).fill('x');
    await button(win, '下一步').click();
    await until(async () => (await step(win)) === '5', 'moved on');
    assert.ok(win.console.some((line) => line.includes('Config error: keychain locked')), win.console.join('\n'));
    await win.context.close();
  });
});
