// Typed wrappers of the native commands the front end calls. Argument objects carry exactly
// the keys the native command table reads. Wrappers of commands that need the application
// state first wait for it (waitForAppReady); the others go out at once. Failures reach the
// caller unchanged.
import { invoke } from './ipc';
import { waitForAppReady } from './readiness';
import type {
  AppConfig,
  AppStatus,
  AuthStatus,
  ChatInfo,
  ConfigPatch,
  DeviceInfo,
  GeneratedReply,
  HotkeyConfig,
  HotkeyMigration,
  InboxCard,
  InjectionResult,
  InstallStatus,
  LarkMessage,
  ModelInfo,
  UserSummary,
  VadStatus,
} from './types';

async function invokeWhenReady<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  await waitForAppReady();
  return invoke<T>(cmd, args);
}

// The program itself.
export const appVersion = () => invoke<string>('plugin:app|version');

// Settings and secrets.
export const getConfig = () => invokeWhenReady<AppConfig>('get_config');
export const updateConfig = (partial: ConfigPatch) => invokeWhenReady<AppConfig>('update_config', { partial });
export const setApiKey = (provider: string, key: string) => invoke<null>('set_api_key', { provider, key });
export const exportDictionary = (words: string[]) => invoke<boolean>('export_dictionary', { words });

// Hotkeys.
export const registerHotkeys = (config: HotkeyConfig) => invoke<HotkeyMigration[]>('register_hotkeys', { config });
export const updateHotkeys = (config: HotkeyConfig) => invoke<HotkeyMigration[]>('update_hotkeys', { config });
export const suspendHotkeys = () => invoke<null>('suspend_hotkeys');
export const resumeHotkeys = () => invoke<null>('resume_hotkeys');

// Sign-in.
export const authLogin = () => invokeWhenReady<UserSummary>('auth_login');
export const authLoginFeishu = () => invokeWhenReady<UserSummary>('auth_login_feishu');
export const authFeishuAvailable = () => invokeWhenReady<boolean>('auth_feishu_available');
export const authLogout = () => invokeWhenReady<null>('auth_logout');
export const authGetStatus = () => invokeWhenReady<AuthStatus>('auth_get_status');
export const authRefreshIfNeeded = () => invokeWhenReady<null>('auth_refresh_if_needed');

// Permissions and application shell.
export const getAppStatus = () => invokeWhenReady<AppStatus>('get_app_status');
export const openPrivacySettings = (panel: 'microphone' | 'accessibility') =>
  invoke<null>('open_privacy_settings', { panel });
export const requestPlatformPermissions = () => invoke<null>('request_platform_permissions');
export const appExit = () => invoke<null>('app_exit');
export const getAutostart = () => invoke<boolean>('get_autostart');
export const setAutostart = (enabled: boolean) => invoke<null>('set_autostart', { enabled });

// Floating panel and chat window placement and focus.
export const showFloatingNoactivate = () => invoke<null>('show_floating_noactivate');
export const hideFloating = () => invoke<null>('hide_floating');
export const floatingActivate = () => invoke<null>('floating_activate');
export const floatingDeactivate = () => invoke<null>('floating_deactivate');

// Speech recognition models and audio input.
export const getSttModels = () => invokeWhenReady<ModelInfo[]>('get_stt_models');
export const downloadSttModel = (modelId: string) => invoke<null>('download_stt_model', { modelId });
export const deleteSttModel = (modelId: string) => invoke<null>('delete_stt_model', { modelId });
export const getVadStatus = () => invoke<VadStatus>('get_vad_status');
export const openModelsDir = () => invoke<null>('open_models_dir');
export const listAudioDevices = () => invoke<DeviceInfo[]>('list_audio_devices');
export const setAudioDevice = (deviceId: string) => invoke<null>('set_audio_device', { deviceId });

// Dictation session, insertion and chat. (A session is started only through the start gate.)
export const stopSession = () => invoke<string>('stop_session');
export const cancelSession = () => invoke<null>('cancel_session');
export const injectText = (text: string) => invoke<InjectionResult>('inject_text', { text });
export const undoAutoDictionary = (ids: string[]) => invoke<null>('undo_auto_dictionary', { ids });
export const triggerChatMode = () => invoke<null>('trigger_chat_mode');
export const sendChatMessage = (text: string) => invoke<null>('send_chat_message', { text });
export const clearChatHistory = () => invoke<null>('clear_chat_history');
export const toolConfirmResponse = (callId: string, approved: boolean) =>
  invoke<null>('tool_confirm_response', { callId, approved });
export const abortToolExecution = () => invoke<null>('abort_tool_execution');

// Terminal.
export const terminalSpawn = () => invoke<null>('terminal_spawn');
export const terminalWrite = (data: number[]) => invoke<null>('terminal_write', { data });
export const terminalResize = (cols: number, rows: number) => invoke<null>('terminal_resize', { cols, rows });
export const terminalKill = () => invoke<null>('terminal_kill');

// Feishu integration.
export const feishuOpenWindow = () => invoke<null>('feishu_open_window');
export const feishuLarkCliStatus = () => invoke<InstallStatus>('feishu_lark_cli_status');
export const feishuInstallLarkCli = () => invoke<null>('feishu_install_lark_cli');
export const feishuUninstallLarkCli = () => invoke<null>('feishu_uninstall_lark_cli');
export const feishuCheckCli = () => invoke<boolean>('feishu_check_cli');
/** Answers a JSON text, not an object. */
export const feishuAuthStatus = () => invoke<string>('feishu_auth_status');
export const feishuListChats = () => invoke<ChatInfo[]>('feishu_list_chats');
export const feishuFetchMessages = (chatId: string, limit: number, chatName?: string | null) =>
  invoke<LarkMessage[]>('feishu_fetch_messages', { chatId, limit, chatName: chatName ?? null });
export const feishuFetchInbox = (userOpenId: string) => invoke<InboxCard[]>('feishu_fetch_inbox', { userOpenId });
export const feishuGenerateReply = (messages: LarkMessage[], userOpenId: string) =>
  invoke<GeneratedReply>('feishu_generate_reply', { messages, userOpenId });
export const feishuSendReply = (chatId: string, text: string) => invoke<null>('feishu_send_reply', { chatId, text });
export const feishuSearchContacts = (query: string) => invoke<ChatInfo[]>('feishu_search_contacts', { query });
export const feishuStartWatcher = () => invoke<null>('feishu_start_watcher');
export const feishuStopWatcher = () => invoke<null>('feishu_stop_watcher');
