import { useEffect } from 'react';
import { create } from 'zustand';
import { getConfig, updateConfig as sendConfigUpdate, updateHotkeys } from '../bridge/commands';
import { subscribe, type Unlisten } from '../bridge/ipc';
import type { AppConfig, ConfigPatch } from '../bridge/types';
import { MAKER_SITE_URL } from '../site';

/**
 * What the views show until the native settings have arrived. Unlike the native defaults it
 * has no `dictionary.autoLearnEnabled` (readers treat a missing value as on) and an empty
 * `auth.clientId`.
 */
export const defaultConfig: AppConfig = {
  general: {
    language: 'zh-CN',
    autoStart: false,
    minimizeToTray: true,
    onboardingCompleted: false,
    closeAction: null,
    cloudSyncEnabled: false,
  },
  hotkey: { toggle: 'Alt+Period', toggleTranslate: 'Alt+Slash', toggleChat: 'Alt+Space' },
  audio: { deviceId: null },
  stt: { modelId: 'sensevoice-small', language: 'zh-CN', provider: 'volc' },
  polish: {
    enabled: true,
    enablePunctuation: true,
    enableFormatting: true,
    enableFillerRemoval: true,
    customPrompt: '',
  },
  ai: {
    provider: 'openai',
    baseUrl: '',
    model: '',
    apiKey: '',
    polishModel: '',
    translationModel: '',
    chatModel: '',
    useBuiltin: true,
  },
  volcAsr: {
    enabled: true,
    appId: '',
    accessToken: '',
    resourceId: 'volc.seedasr.sauc.duration',
    useBuiltin: true,
  },
  dictionary: { words: [] },
  history: { records: [] },
  translation: { enabled: false, targetLanguage: 'en-US' },
  stats: {
    totalCharsRaw: 0,
    totalDictationSeconds: 0,
    totalSessions: 0,
    totalJudgeCalls: 0,
    totalWordsLearned: 0,
    totalWordsUndone: 0,
    totalCorrections: 0,
  },
  profile: { occupation: '', interests: [], bio: '' },
  feishu: { enabled: false, appId: '', contacts: [] },
  auth: { serverUrl: MAKER_SITE_URL, clientId: '', user: null, expiresAt: null, provider: 'vurn' },
};

interface ConfigStore {
  config: AppConfig;
  /** False until the native settings first arrived; never returns to false. */
  isLoaded: boolean;
  setConfig: (config: AppConfig) => void;
}

export const useConfigStore = create<ConfigStore>()((set) => ({
  config: defaultConfig,
  isLoaded: false,
  setConfig: (config) => set({ config, isLoaded: true }),
}));

// Answers may overtake one another (a reload sent before an update can be answered after it):
// the mirror only takes an answer to a request sent after the one it shows.
let requestsSent = 0;
let newestShown = 0;

function showAnswer(request: number, config: AppConfig): void {
  if (request < newestShown) return;
  newestShown = request;
  useConfigStore.getState().setConfig(config);
}

/** Fetches the native settings into the store; a failure leaves the store as it was. */
export async function reloadConfig(): Promise<void> {
  const request = ++requestsSent;
  try {
    showAnswer(request, await getConfig());
  } catch (error) {
    console.error('[config] failed to load settings:', error);
  }
}

/**
 * What a mounted user of the settings does: load them unless loaded already, and reload on
 * every change the native side announces. Returns the clean-up for unmounting.
 */
export function attachConfigSync(): Unlisten {
  if (!useConfigStore.getState().isLoaded) void reloadConfig();
  return subscribe('config:updated', () => void reloadConfig());
}

/**
 * Sends a settings patch and stores the settings the native side answers. A patch touching
 * the hotkeys also re-registers them, from the stored settings rather than the patch.
 */
export async function applyConfigPatch(patch: ConfigPatch): Promise<void> {
  const request = ++requestsSent;
  const saved = await sendConfigUpdate(patch);
  showAnswer(request, saved);
  if (Object.prototype.hasOwnProperty.call(patch, 'hotkey')) {
    const migrations = await updateHotkeys(saved.hotkey);
    if (migrations.length > 0) console.warn('[hotkey] auto-migrated during update:', migrations);
  }
}

export function useConfig(): {
  config: AppConfig;
  isLoaded: boolean;
  updateConfig: (patch: ConfigPatch) => Promise<void>;
} {
  const config = useConfigStore((state) => state.config);
  const isLoaded = useConfigStore((state) => state.isLoaded);
  useEffect(() => attachConfigSync(), []);
  return { config, isLoaded, updateConfig: applyConfigPatch };
}
