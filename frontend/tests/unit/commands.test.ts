import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { installFakeBridge, settleMicrotasks } from '../harness/nodeBridge';
import * as commands from '../../src/bridge/commands';
import { currentWindow } from '../../src/bridge/window';
import * as recognition from '../../src/views/settings/recognition';

const NOT_READY = 'state not managed for field `state` on command `app_is_ready`';
const hotkeys = { toggle: 'Alt+Period', toggleTranslate: '', toggleChat: 'Alt+Space' };

// [call, command, arguments sent, waits for readiness]
const WRAPPERS: Array<[() => Promise<unknown>, string, Record<string, unknown>, boolean]> = [
  [() => commands.getConfig(), 'get_config', {}, true],
  [() => commands.updateConfig({ polish: { enabled: false } }), 'update_config', { partial: { polish: { enabled: false } } }, true],
  [() => commands.setApiKey('openai', 'sk-1'), 'set_api_key', { provider: 'openai', key: 'sk-1' }, false],
  [() => commands.registerHotkeys(hotkeys), 'register_hotkeys', { config: hotkeys }, false],
  [() => commands.updateHotkeys(hotkeys), 'update_hotkeys', { config: hotkeys }, false],
  [() => commands.suspendHotkeys(), 'suspend_hotkeys', {}, false],
  [() => commands.resumeHotkeys(), 'resume_hotkeys', {}, false],
  [() => commands.authLogin(), 'auth_login', {}, true],
  [() => commands.authLoginFeishu(), 'auth_login_feishu', {}, true],
  [() => commands.authFeishuAvailable(), 'auth_feishu_available', {}, true],
  [() => commands.authLogout(), 'auth_logout', {}, true],
  [() => commands.authGetStatus(), 'auth_get_status', {}, true],
  [() => commands.authRefreshIfNeeded(), 'auth_refresh_if_needed', {}, true],
  [() => commands.getAppStatus(), 'get_app_status', {}, true],
  [() => commands.openPrivacySettings('microphone'), 'open_privacy_settings', { panel: 'microphone' }, false],
  [() => commands.getSttModels(), 'get_stt_models', {}, true],
  [() => commands.requestPlatformPermissions(), 'request_platform_permissions', {}, false],
  [() => commands.stopSession(), 'stop_session', {}, false],
  [() => commands.listAudioDevices(), 'list_audio_devices', {}, false],
  [() => commands.setAudioDevice('usb'), 'set_audio_device', { deviceId: 'usb' }, false],
  [() => commands.cancelSession(), 'cancel_session', {}, false],
  [() => commands.injectText('你好'), 'inject_text', { text: '你好' }, false],
  [() => commands.undoAutoDictionary(['a', 'b']), 'undo_auto_dictionary', { ids: ['a', 'b'] }, false],
  [() => commands.toolConfirmResponse('c1', true), 'tool_confirm_response', { callId: 'c1', approved: true }, false],
  [() => commands.downloadSttModel('whisper-medium'), 'download_stt_model', { modelId: 'whisper-medium' }, false],
  [() => commands.terminalResize(80, 24), 'terminal_resize', { cols: 80, rows: 24 }, false],
  [() => commands.terminalWrite([104, 105]), 'terminal_write', { data: [104, 105] }, false],
  [() => commands.setAutostart(true), 'set_autostart', { enabled: true }, false],
  [() => commands.exportDictionary(['Claude']), 'export_dictionary', { words: ['Claude'] }, false],
  [() => commands.feishuFetchMessages('oc_1', 20), 'feishu_fetch_messages', { chatId: 'oc_1', limit: 20, chatName: null }, false],
  [() => commands.feishuFetchMessages('oc_1', 20, '群'), 'feishu_fetch_messages', { chatId: 'oc_1', limit: 20, chatName: '群' }, false],
  [() => commands.feishuFetchInbox('ou_1'), 'feishu_fetch_inbox', { userOpenId: 'ou_1' }, false],
  [() => commands.feishuGenerateReply([], 'ou_1'), 'feishu_generate_reply', { messages: [], userOpenId: 'ou_1' }, false],
  [() => commands.feishuSendReply('oc_1', 'ok'), 'feishu_send_reply', { chatId: 'oc_1', text: 'ok' }, false],
  [() => commands.feishuSearchContacts('li'), 'feishu_search_contacts', { query: 'li' }, false],
  [() => commands.appVersion(), 'plugin:app|version', {}, false],
  // The speech recognition settings page's own calls (the shared getSttModels waits).
  [() => recognition.getSttModels(), 'get_stt_models', {}, false],
  [() => recognition.downloadSttModel('sensevoice-small'), 'download_stt_model', { modelId: 'sensevoice-small' }, false],
  [() => recognition.deleteSttModel('sensevoice-small'), 'delete_stt_model', { modelId: 'sensevoice-small' }, false],
  [() => recognition.getVadStatus(), 'get_vad_status', {}, false],
  [() => recognition.openModelsDir(), 'open_models_dir', {}, false],
];

describe('command wrappers', () => {
  it('send their argument keys, and only the state-bound ones wait for readiness', async () => {
    for (const [call, cmd, args, waits] of WRAPPERS) {
      const fake = installFakeBridge({ handlers: { app_is_ready: { reject: NOT_READY }, [cmd]: { value: null } } });
      const answered = call().then(() => 'answered');
      await settleMicrotasks();
      assert.deepEqual(fake.callsOf(cmd).map((c) => c.args), waits ? [] : [args], `${cmd} while start-up runs`);
      fake.emit('app:ready');
      assert.equal(await answered, 'answered');
      assert.deepEqual(fake.callsOf(cmd).map((c) => c.args), [args], cmd);
    }
  });

  it('window commands name the window that hosts the page', async () => {
    const fake = installFakeBridge({ label: 'fallback' });
    await currentWindow.setSize(360, 110);
    await currentWindow.setPosition(540, 593);
    await currentWindow.setAlwaysOnTop(true);
    await currentWindow.startResizeDragging('SouthEast');
    await currentWindow.hide();
    assert.deepEqual(
      fake.windowOps.map((c) => [c.cmd, c.args]),
      [
        ['plugin:window|set_size', { label: 'fallback', width: 360, height: 110 }],
        ['plugin:window|set_position', { label: 'fallback', x: 540, y: 593 }],
        ['plugin:window|set_always_on_top', { label: 'fallback', value: true }],
        ['plugin:window|start_resize_dragging', { label: 'fallback', direction: 'SouthEast' }],
        ['plugin:window|hide', { label: 'fallback' }],
      ],
    );
  });
});
