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
const signedIn = (user: Record<string, unknown>) => ({
  ...SIGNED_OUT,
  isLoggedIn: true,
  user: { sub: 'u1', username: 'bob', email: 'bob@example.com', nickname: 'bob', avatarUrl: null, ...user },
});

async function openProfile(
  handlers: Record<string, HandlerSpec> = {},
  edit: (config: any) => void = () => {},
  { waitForSettings = true } = {},
): Promise<AppWindow> {
  const config = structuredClone(defaults);
  config.general.onboardingCompleted = true;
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
      auth_logout: { value: null },
      ...handlers,
    },
  });
  await win.page.getByTestId('main-shell').waitFor();
  await win.page.locator('nav').getByRole('button', { name: '账号与个性化' }).click();
  await win.page.getByTestId('profile-page').waitFor();
  if (waitForSettings) {
    await waitForCalls(win, 'get_config');
    await until(async () => !(await chip(win, '教师').isDisabled()), 'controls enabled');
  }
  return win;
}

const chip = (win: AppWindow, name: string) => win.page.getByTestId('occupation-block').getByRole('button', { name, exact: true });
const profilePatches = async (win: AppWindow) =>
  (await callsOf(win, 'update_config')).map((call) => (call.args.partial as any).profile).filter(Boolean);
const account = (win: AppWindow) => win.page.getByTestId('account-settings');

describe('account: menu and card', () => {
  it('shows nothing until the status is known, then the sign-in ways', async () => {
    const win = await openProfile({ auth_get_status: { defer: true }, auth_feishu_available: { value: true }, auth_login: { defer: true } });
    assert.equal(await win.page.getByText('加载中…').count(), 1);
    assert.equal(await win.page.getByRole('button', { name: '登录', exact: true }).count(), 0);
    await win.page.evaluate(() => {
      const fake = (globalThis as any).__fake;
      for (const index of fake.pending()) if (fake.calls[index].cmd === 'auth_get_status') fake.settle(index, { value: { isRegistered: true, isLoggedIn: false, user: null, expiresAt: null, serverUrl: '' } });
    });
    await account(win).waitFor();
    const signIn = account(win).getByRole('button', { name: '使用 orlenta 账号登录' });
    const feishu = account(win).getByRole('button', { name: '使用飞书账号登录' });
    await signIn.click();
    await waitForCalls(win, 'auth_login');
    await until(async () => (await account(win).getByRole('button', { name: '等待浏览器授权…' }).count()) === 2, 'both captions wait');
    assert.equal(await feishu.count(), 0);
    for (const button of await account(win).getByRole('button', { name: '等待浏览器授权…' }).all()) assert.equal(await button.isDisabled(), true);
    assert.equal(await win.page.getByRole('switch').count(), 0, 'no cloud switch while signed out');

    // Signed out, the title bar's button leads to the settings.
    await win.page.getByRole('button', { name: '登录', exact: true }).click();
    await win.page.getByTestId('settings-dialog').waitFor();
    await win.context.close();
  });

  it('signed in: initials, addresses, the menu and signing out', async () => {
    const win = await openProfile({
      auth_get_status: { value: signedIn({ nickname: 'bob', email: 'ou_7@feishu.orlenta.com' }) },
    });
    await account(win).getByText('已登录', { exact: true }).waitFor();
    assert.deepEqual(await win.page.getByTestId('avatar-initial').allInnerTexts(), ['B', 'B']);
    assert.ok(!(await account(win).innerText()).includes('feishu.orlenta.com'), 'the card hides the placeholder address');

    await win.page.getByRole('button', { name: '账号', exact: true }).click();
    const menu = win.page.getByTestId('account-menu');
    await menu.waitFor();
    assert.ok((await menu.innerText()).includes('ou_7@feishu.orlenta.com'), 'the menu shows the address as stored');
    await win.page.mouse.move(500, 500);
    await win.page.mouse.down();
    await win.page.mouse.up();
    await until(async () => (await menu.count()) === 0, 'closed by a press outside');

    await win.page.getByRole('button', { name: '账号', exact: true }).click();
    await menu.getByRole('menuitem', { name: '退出登录' }).click();
    await waitForCalls(win, 'auth_logout');
    assert.equal(await menu.count(), 0);
    await win.context.close();
  });

  it('the initial comes from the user name when there is no nickname', async () => {
    const win = await openProfile({ auth_get_status: { value: signedIn({ nickname: '', username: 'alice' }) } });
    await until(async () => (await win.page.getByTestId('avatar-initial').count()) === 2, 'avatars');
    assert.deepEqual(await win.page.getByTestId('avatar-initial').allInnerTexts(), ['A', 'A']);
    await win.context.close();
  });

  it('the cloud switch writes the general section with the flag inverted', async () => {
    const win = await openProfile({ auth_get_status: { value: signedIn({}) } });
    const toggle = win.page.getByRole('switch', { name: '使用数据云端同步' });
    await toggle.waitFor();
    assert.equal(await toggle.getAttribute('aria-checked'), 'false');
    await toggle.click();
    await until(async () => (await toggle.getAttribute('aria-checked')) === 'true', 'on');
    assert.deepEqual((await callsOf(win, 'update_config')).map((call) => call.args.partial), [
      { general: { ...defaults.general, onboardingCompleted: true, cloudSyncEnabled: true } },
    ]);
    await win.context.close();
  });
});

describe('profile: occupation and interests', () => {
  const profile = { occupation: '教师', interests: ['编程'], bio: '一段简介' };

  it('writes nothing, and offers nothing to press, before the settings arrive', async () => {
    const win = await openProfile({ get_config: { defer: true } }, () => {}, { waitForSettings: false });
    assert.equal(await chip(win, '教师').isDisabled(), true);
    await chip(win, '教师').click({ force: true });
    await win.page.getByRole('button', { name: '+ 阅读' }).click({ force: true });
    await settlePage(win);
    assert.equal((await callsOf(win, 'update_config')).length, 0);
    await win.context.close();
  });

  it('preset chips, and 自定义… handing the occupation to a field that writes it back', async () => {
    const win = await openProfile({}, (config) => (config.profile = { ...profile, occupation: '' }));
    await chip(win, '教师').click();
    await until(async () => (await chip(win, '教师').getAttribute('aria-pressed')) === 'true', 'highlighted');
    await chip(win, '自定义…').click();
    const field = win.page.getByRole('textbox', { name: '自定义职业' });
    await field.waitFor();
    assert.equal(await field.inputValue(), '教师');
    assert.equal(await field.evaluate((el) => el === document.activeElement), true);
    await field.blur();
    await until(async () => (await profilePatches(win)).length === 3, 'three writes');
    assert.deepEqual(await profilePatches(win), [
      { ...profile, occupation: '教师' },
      { ...profile, occupation: '' },
      { ...profile, occupation: '教师' },
    ]);
    await win.context.close();
  });

  it('interests: trimmed, once each, removable; suggestions follow the list', async () => {
    const win = await openProfile({}, (config) => (config.profile = profile));
    const field = win.page.getByRole('textbox', { name: '兴趣爱好' });
    await field.fill(' 阅读 ');
    await field.press('Enter');
    await until(async () => (await win.page.getByTestId('interest-chip').count()) === 2, 'added');
    assert.equal(await field.inputValue(), '');
    assert.equal(await win.page.getByRole('button', { name: '+ 阅读' }).count(), 0);
    await field.fill('阅读');
    await win.page.getByRole('button', { name: '添加' }).click();
    await settlePage(win);
    assert.equal(await field.inputValue(), '');
    await win.page.getByRole('button', { name: '移除编程' }).click();
    await until(async () => (await win.page.getByTestId('interest-chip').count()) === 1, 'removed');
    await win.page.getByRole('button', { name: '+ 编程' }).waitFor();
    assert.deepEqual(await profilePatches(win), [
      { ...profile, interests: ['编程', '阅读'] },
      { ...profile, interests: ['阅读'] },
    ]);
    await win.context.close();
  });

  it('fast typing in the custom occupation loses no character while answers are pending', async () => {
    const win = await openProfile({ update_config: { defer: true } }, (config) => (config.profile = { ...profile, occupation: 'Foo' }));
    const field = win.page.getByRole('textbox', { name: '自定义职业' });
    await field.click();
    await field.press('End');
    await win.page.keyboard.type('bar!');
    assert.equal(await field.inputValue(), 'Foobar!');
    const sent: string[] = [];
    for (let i = 0; i < 4; i++) {
      const open = await until(async () => {
        const pending = await win.page.evaluate(() => {
          const fake = (globalThis as any).__fake;
          return fake.pending().filter((index: number) => fake.calls[index].cmd === 'update_config');
        });
        return pending.length > 0 ? pending : null;
      }, `write ${i}`);
      assert.equal(open.length, 1, 'one write at a time');
      sent.push(
        await win.page.evaluate((index) => {
          const fake = (globalThis as any).__fake;
          const partial = fake.calls[index].args.partial;
          fake.config.profile = partial.profile;
          fake.settle(index, { value: fake.config });
          return partial.profile.occupation;
        }, open[0]),
      );
      assert.equal(await field.inputValue(), 'Foobar!', 'the field keeps what was typed');
    }
    assert.deepEqual(sent, ['Foob', 'Fooba', 'Foobar', 'Foobar!']);
    await field.blur();
    await settlePage(win);
    assert.equal(await field.inputValue(), 'Foobar!');
    await win.context.close();
  });
});
