// What the first run's own-credentials step saves. Each service switches to the user's own
// credentials only when that service's fields were filled in: switching the other one too
// would put it on empty credentials, and the session gate then refuses every start.
import type { AppConfig, ConfigPatch } from '../../bridge/types';

export interface CustomServiceEntries {
  appId: string;
  accessToken: string;
  resourceId: string;
  baseUrl: string;
  model: string;
  apiKey: string;
}

export function entriesFrom(config: AppConfig): CustomServiceEntries {
  return {
    appId: config.volcAsr.appId,
    accessToken: config.volcAsr.accessToken,
    resourceId: config.volcAsr.resourceId,
    baseUrl: config.ai.baseUrl,
    model: config.ai.model,
    apiKey: config.ai.apiKey,
  };
}

function trimmed(entries: CustomServiceEntries): CustomServiceEntries {
  return {
    appId: entries.appId.trim(),
    accessToken: entries.accessToken.trim(),
    resourceId: entries.resourceId.trim(),
    baseUrl: entries.baseUrl.trim(),
    model: entries.model.trim(),
    apiKey: entries.apiKey.trim(),
  };
}

/** The patch to save, or null when neither service was filled in. */
export function customServicePatch(config: AppConfig, entered: CustomServiceEntries): ConfigPatch | null {
  const entries = trimmed(entered);
  const speech = entries.appId !== '' || entries.accessToken !== '';
  const languageModel = entries.apiKey !== '' || entries.baseUrl !== config.ai.baseUrl || entries.model !== config.ai.model;
  if (!speech && !languageModel) return null;
  const patch: ConfigPatch = {};
  if (speech) {
    patch.stt = { ...config.stt, provider: 'volc' };
    patch.volcAsr = {
      ...config.volcAsr,
      enabled: true,
      useBuiltin: false,
      appId: entries.appId,
      accessToken: entries.accessToken,
      resourceId: entries.resourceId || config.volcAsr.resourceId,
    };
  }
  if (languageModel) {
    patch.ai = { ...config.ai, useBuiltin: false, baseUrl: entries.baseUrl, model: entries.model, apiKey: entries.apiKey };
  }
  return patch;
}
