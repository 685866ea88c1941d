import assert from 'node:assert/strict';
import { beforeEach, describe, it, mock } from 'node:test';
import { installFakeBridge, settleMicrotasks } from '../harness/nodeBridge';
import { applyConfigPatch, attachConfigSync, defaultConfig, reloadConfig, useConfigStore } from '../../src/stores/config';
import { SETTINGS_NOT_LOADED, writeFromStored, writeSettings } from '../../src/stores/settingsWriter';
import { appendHistoryRecord, buildTranscriptionRecord } from '../../src/session/history';
import type { HistoryRecord } from '../../src/bridge/types';
import { displayEmail, feishuSignInLabel, signInLabel, useAuthStore } from '../../src/stores/auth';
import { loadAudioDevices, selectAudioDevice, useAudioDeviceStore } from '../../src/stores/audioDevices';
import { useSessionStore } from '../../src/stores/session';

function resetConfigStore() {
  useConfigStore.setState({ config: defaultConfig, isLoaded: false });
}

describe('settings store', () => {
  beforeEach(resetConfigStore);

  it('shows the mirror until the native settings arrive', () => {
    const { config, isLoaded } = useConfigStore.getState();
    assert.equal(isLoaded, false);
    assert.equal('autoLearnEnabled' in config.dictionary, false);
    assert.equal(config.auth.clientId, '');
    assert.deepEqual(config.hotkey, { toggle: 'Alt+Period', toggleTranslate: 'Alt+Slash', toggleChat: 'Alt+Space' });
  });

  it('loads once on mount, reloads on every config:updated and stops when unmounted', async () => {
    const fake = installFakeBridge();
    const detach = attachConfigSync();
    await settleMicrotasks();
    assert.equal(useConfigStore.getState().isLoaded, true);
    assert.deepEqual(useConfigStore.getState().config, fake.config);
    assert.equal(fake.callsOf('get_config').length, 1);

    // A second user mounting after the load does not fetch again.
    const detachSecond = attachConfigSync();
    await settleMicrotasks();
    assert.equal(fake.callsOf('get_config').length, 1);

    fake.config.general.language = 'en-US';
    fake.emit('config:updated', null);
    await settleMicrotasks();
    assert.equal(fake.callsOf('get_config').length, 3, 'one reload per mounted user');
    assert.equal(useConfigStore.getState().config.general.language, 'en-US');

    detach();
    detachSecond();
    await settleMicrotasks();
    assert.equal(fake.listenerCount('config:updated'), 0);
  });

  it('keeps the mirror when loading fails, and tries again on the next change', async () => {
    const fake = installFakeBridge({ handlers: { get_config: { sequence: [{ reject: 'IO error: busy' }, { value: { general: { language: 'ja-JP' } } }] } } });
    const errors = mock.method(console, 'error', () => {});
    const detach = attachConfigSync();
    await settleMicrotasks();
    assert.equal(useConfigStore.getState().isLoaded, false);
    assert.equal(useConfigStore.getState().config, defaultConfig);
    assert.match(String(errors.mock.calls[0]?.arguments.join(' ')), /IO error: busy/);
    fake.emit('config:updated', null);
    await settleMicrotasks();
    assert.equal(useConfigStore.getState().isLoaded, true);
    detach();
    errors.mock.restore();
  });

  it('unsubscribes even when unmounted before the subscription is set up', async () => {
    const fake = installFakeBridge();
    const listen = globalThis.__MURMO_IPC__!.listen;
    globalThis.__MURMO_IPC__!.listen = (event, handler) => new Promise((resolve) => setTimeout(() => resolve(listen(event, handler) as number), 5));
    const detach = attachConfigSync();
    detach();
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(fake.listenerCount('config:updated'), 0);
  });

  it('stores the answer of an update; only a hotkey patch re-registers, with the stored hotkeys', async () => {
    const fake = installFakeBridge({
      handlers: {
        update_hotkeys: { value: [{ field: 'toggleChat', oldValue: 'Meta+Q', newValue: 'Alt+Space' }] },
      },
    });
    const warnings = mock.method(console, 'warn', () => {});

    await applyConfigPatch({ general: { ...defaultConfig.general, onboardingCompleted: true } });
    assert.equal(useConfigStore.getState().config.general.onboardingCompleted, true);
    assert.equal(useConfigStore.getState().isLoaded, true);
    assert.equal(fake.callsOf('update_hotkeys').length, 0);

    // The native side keeps its own value for a field the patch does not carry.
    fake.config.hotkey.toggleTranslate = 'Ctrl+T';
    await applyConfigPatch({ hotkey: { toggle: 'Alt+K' } });
    assert.deepEqual(fake.callsOf('update_config').map((c) => c.args), [
      { partial: { general: { ...defaultConfig.general, onboardingCompleted: true } } },
      { partial: { hotkey: { toggle: 'Alt+K' } } },
    ]);
    assert.deepEqual(fake.callsOf('update_hotkeys').map((c) => c.args), [
      { config: { toggle: 'Alt+K', toggleTranslate: 'Ctrl+T', toggleChat: 'Alt+Space' } },
    ]);
    assert.equal(warnings.mock.callCount(), 1);
    assert.equal(warnings.mock.calls[0].arguments[0], '[hotkey] auto-migrated during update:');
    warnings.mock.restore();
  });

  it('rejects when storing or re-registering fails, keeping what was already stored', async () => {
    installFakeBridge({ handlers: { update_config: { reject: 'invalid args `partial`' } } });
    await assert.rejects(applyConfigPatch({ polish: { enabled: false } }), (e) => e === 'invalid args `partial`');
    assert.equal(useConfigStore.getState().isLoaded, false);

    installFakeBridge({ handlers: { update_hotkeys: { reject: 'Failed to register toggle shortcut: taken' } } });
    await assert.rejects(applyConfigPatch({ hotkey: { toggle: 'Alt+K' } }), /Failed to register/);
    assert.equal(useConfigStore.getState().config.hotkey.toggle, 'Alt+K');
  });
});

describe('settings writer', () => {
  beforeEach(resetConfigStore);

  const pendingUpdates = (fake: ReturnType<typeof installFakeBridge>) =>
    fake.pending().filter((index) => fake.calls[index].cmd === 'update_config');

  /** Answers a deferred settings write the way the native side does: stored, then announced. */
  function answerUpdate(fake: ReturnType<typeof installFakeBridge>, index: number) {
    const { cmd, args } = fake.calls[index];
    const handler = fake.handlers[cmd];
    delete fake.handlers[cmd];
    const stored = (globalThis.__MURMO_IPC__!.invoke(cmd, args) as Promise<unknown>);
    fake.handlers[cmd] = handler;
    return stored.then((value) => fake.settle(index, { value }));
  }

  it('refuses to write before the settings have arrived', async () => {
    const fake = installFakeBridge();
    await assert.rejects(writeSettings(() => ({ general: defaultConfig.general })), new RegExp(SETTINGS_NOT_LOADED));
    assert.equal(fake.callsOf('update_config').length, 0);
  });

  it('sends writes one at a time in order, each built from what the previous answer left', async () => {
    const fake = installFakeBridge({ handlers: { update_config: { defer: true } } });
    await reloadConfig();
    const letters = ['a', 'ab', 'abc'];
    const done = letters.map((occupation) =>
      writeSettings((config) => ({ profile: { ...config.profile, occupation, interests: [...config.profile.interests, occupation] } })),
    );
    for (let i = 0; i < letters.length; i++) {
      await settleMicrotasks();
      const pending = pendingUpdates(fake);
      assert.equal(pending.length, 1, `one write in flight (write ${i})`);
      assert.deepEqual(fake.calls[pending[0]].args, {
        partial: { profile: { occupation: letters[i], interests: letters.slice(0, i + 1), bio: '' } },
      });
      await answerUpdate(fake, pending[0]);
    }
    await Promise.all(done);
    assert.deepEqual(useConfigStore.getState().config.profile, { occupation: 'abc', interests: letters, bio: '' });
  });

  it('a failed write rejects alone; a builder answering null writes nothing', async () => {
    const fake = installFakeBridge({ handlers: { update_config: { sequence: [{ reject: 'IO error: disk full' }] } } });
    await reloadConfig();
    const failed = writeSettings((config) => ({ general: { ...config.general, closeAction: 'quit' } }));
    const skipped = writeSettings(() => null);
    await assert.rejects(failed, (e) => e === 'IO error: disk full');
    await skipped;
    delete fake.handlers.update_config;
    await writeSettings((config) => ({ general: { ...config.general, closeAction: 'minimize' } }));
    assert.equal(fake.callsOf('update_config').length, 2);
    assert.equal(useConfigStore.getState().config.general.closeAction, 'minimize');
  });

  it('shares one queue with the history append', async () => {
    const fake = installFakeBridge({ handlers: { update_config: { defer: true }, append_history_record: { defer: true } } });
    await reloadConfig();
    const record = buildTranscriptionRecord({ rawText: 'hi', polishedText: null, injectedText: 'hi' });
    const appended = appendHistoryRecord(record);
    const written = writeSettings((config) => ({ general: { ...config.general, cloudSyncEnabled: true } }));
    await settleMicrotasks();
    assert.deepEqual(fake.pending().map((index) => fake.calls[index].cmd), ['append_history_record']);
    await answerUpdate(fake, fake.pending()[0]);
    await appended;
    await settleMicrotasks();
    assert.deepEqual(pendingUpdates(fake).map((index) => Object.keys(fake.calls[index].args.partial as object)), [['general']]);
    await answerUpdate(fake, pendingUpdates(fake)[0]);
    await written;
    assert.equal(fake.config.history.records[0].id, record.id);
  });

  it('a write from the stored settings reads them at its turn, after the writes queued before it', async () => {
    const fake = installFakeBridge({ handlers: { update_config: { defer: true }, append_history_record: { defer: true } } });
    await reloadConfig();
    await assert.rejects(
      (useConfigStore.setState({ isLoaded: false }), writeFromStored(() => null)),
      new RegExp(SETTINGS_NOT_LOADED),
    );
    useConfigStore.setState({ isLoaded: true });
    const record = buildTranscriptionRecord({ rawText: 'hi', polishedText: null, injectedText: 'hi' });
    const appended = appendHistoryRecord(record);
    // Another window's record, stored without an announcement.
    fake.config.history.records.push({ ...record, id: 'other-window' });
    const cleared = writeFromStored((stored) => ({ history: { records: stored.history.records.filter((entry) => entry.id !== record.id) } }));
    await settleMicrotasks();
    assert.equal(fake.callsOf('get_config').length, 1, 'the list write has not read yet');
    await answerUpdate(fake, fake.pending()[0]);
    await appended;
    await settleMicrotasks();
    const [write] = pendingUpdates(fake);
    assert.deepEqual(
      (fake.calls[write].args.partial as any).history.records.map((entry: HistoryRecord) => entry.id),
      ['other-window'],
    );
    await answerUpdate(fake, write);
    await cleared;
    assert.deepEqual(useConfigStore.getState().config.history.records.map((entry) => entry.id), ['other-window']);
  });

  it('an older settings answer arriving after a newer one does not replace it', async () => {
    const fake = installFakeBridge({ handlers: { get_config: { defer: true } } });
    const slowReload = reloadConfig();
    await settleMicrotasks();
    const reloadIndex = fake.pending()[0];
    const stale = structuredClone(fake.config);
    delete fake.handlers.get_config;
    useConfigStore.setState({ isLoaded: true });
    await writeSettings((config) => ({ general: { ...config.general, onboardingCompleted: true } }));
    fake.settle(reloadIndex, { value: stale });
    await slowReload;
    assert.equal(useConfigStore.getState().config.general.onboardingCompleted, true);
  });
});

describe('sign-in store', () => {
  const signedIn = {
    isRegistered: true,
    isLoggedIn: true,
    user: { sub: 's1', username: 'bob', email: 'bob@example.com' },
    expiresAt: 1_900_000_000,
    serverUrl: 'https://orlenta.com',
  };
  beforeEach(() => useAuthStore.setState({ status: null, loading: false, error: null, feishuAvailable: false }));

  it('starts one sign-in at a time and refreshes the status afterwards', async () => {
    const fake = installFakeBridge({ handlers: { auth_login: { defer: true }, auth_get_status: { value: signedIn } } });
    const first = useAuthStore.getState().login();
    const second = useAuthStore.getState().login();
    await second;
    await settleMicrotasks();
    assert.equal(useAuthStore.getState().loading, true);
    assert.equal(fake.callsOf('auth_login').length, 1);

    fake.settle(fake.calls.findIndex((c) => c.cmd === 'auth_login'), { value: signedIn.user });
    await first;
    assert.deepEqual(useAuthStore.getState().status, signedIn);
    assert.equal(useAuthStore.getState().loading, false);
  });

  it('keeps a failed sign-in as its text and rejects with it', async () => {
    installFakeBridge({ handlers: { auth_login_feishu: { reject: '登录超时' } } });
    await assert.rejects(useAuthStore.getState().loginWithFeishu(), (e) => e === '登录超时');
    assert.equal(useAuthStore.getState().error, '登录超时');
    assert.equal(useAuthStore.getState().loading, false);
  });

  it('signs out even while a sign-in is pending, and never rejects', async () => {
    const fake = installFakeBridge({
      handlers: { auth_login: { defer: true }, auth_logout: { reject: 'Auth error: revoke failed' }, auth_get_status: { value: signedIn } },
    });
    void useAuthStore.getState().login();
    await settleMicrotasks();
    await useAuthStore.getState().logout();
    assert.equal(fake.callsOf('auth_logout').length, 1);
    assert.equal(useAuthStore.getState().error, 'Auth error: revoke failed');
    assert.equal(useAuthStore.getState().loading, false);
  });

  it('refresh and the Feishu probe never reject', async () => {
    installFakeBridge({ handlers: { auth_get_status: { reject: 'HTTP error: offline' }, auth_feishu_available: { reject: 'x' } } });
    useAuthStore.setState({ status: signedIn, feishuAvailable: true });
    await useAuthStore.getState().refresh();
    await useAuthStore.getState().probeFeishu();
    assert.deepEqual(useAuthStore.getState().status, signedIn, 'a failed refresh keeps the status');
    assert.equal(useAuthStore.getState().error, 'HTTP error: offline');
    assert.equal(useAuthStore.getState().feishuAvailable, false);

    installFakeBridge({ handlers: { auth_feishu_available: { value: true } } });
    await useAuthStore.getState().probeFeishu();
    assert.equal(useAuthStore.getState().feishuAvailable, true);
  });

  it('labels and the e-mail to show', () => {
    assert.equal(signInLabel(true), '等待浏览器授权…');
    assert.equal(signInLabel(false), '使用 orlenta 账号登录');
    assert.equal(feishuSignInLabel(true), '等待浏览器授权…');
    assert.equal(feishuSignInLabel(false), '使用飞书账号登录');
    const cases: Array<[string | null | undefined, string]> = [
      [undefined, ''],
      [null, ''],
      ['  bob@example.com \n', 'bob@example.com'],
      ['ou_123@feishu.orlenta.com', ''],
      [' OU_123@FEISHU.ORLENTA.COM ', ''],
      ['bob@notfeishu.orlenta.com', 'bob@notfeishu.orlenta.com'],
    ];
    for (const [email, shown] of cases) assert.equal(displayEmail(email), shown, String(email));
  });
});

describe('session and audio-device stores', () => {
  it('a new state clears the error', () => {
    useSessionStore.getState().setError('Pipeline start failed: no microphone');
    assert.equal(useSessionStore.getState().error, 'Pipeline start failed: no microphone');
    useSessionStore.getState().setState('recording');
    assert.deepEqual([useSessionStore.getState().state, useSessionStore.getState().error], ['recording', null]);
  });

  it('lists devices without waiting, and selects one only once the native side took it', async () => {
    const devices = [{ id: '', name: 'System Default', is_default: true }];
    installFakeBridge({
      handlers: {
        app_is_ready: { reject: 'state not managed for field `state`' },
        list_audio_devices: { value: devices },
        set_audio_device: { sequence: [{ reject: 'Audio error: no such device' }, { value: null }] },
      },
    });
    await loadAudioDevices();
    assert.deepEqual(useAudioDeviceStore.getState().devices, devices);
    await assert.rejects(selectAudioDevice('usb'));
    assert.equal(useAudioDeviceStore.getState().selectedDeviceId, null);
    await selectAudioDevice('usb');
    assert.equal(useAudioDeviceStore.getState().selectedDeviceId, 'usb');
  });
});
