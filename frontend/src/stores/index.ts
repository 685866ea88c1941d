export { defaultConfig, useConfigStore, useConfig, applyConfigPatch, reloadConfig, attachConfigSync } from './config';
export { useUiStore, type ActiveView } from './ui';
export { useSessionStore } from './session';
export { useAuthStore, signInLabel, feishuSignInLabel, displayEmail } from './auth';
export { useAudioDeviceStore, useAudioDevices, loadAudioDevices, selectAudioDevice } from './audioDevices';
export { readStoredTheme, THEME_STORAGE_KEY, type Theme } from './theme';
export { writeSettings, writeFromStored, useSettingsWriter, useFieldDraft, SETTINGS_NOT_LOADED, type PatchBuilder, type FieldDraft } from './settingsWriter';
