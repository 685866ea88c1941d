// What the user's services look like from the settings, the sign-in state and the model list:
// the texts of the readiness panel, and whether a session can be completed at all.
import type { AppConfig, ModelInfo } from '../bridge/types';

export type AsrSource = '登录账号' | '自定义配置' | '本地模型';

export interface AsrSummary {
  source: AsrSource;
  ready: boolean;
  detail: string;
}

export interface PolishSummary {
  state: string;
  ready: boolean;
  /** Polishing is off: it neither blocks nor asks for anything. */
  neutral: boolean;
  detail: string;
  accountNeeded: boolean;
}

export interface ServiceCheckAction {
  label: string;
  type: 'login' | 'settings';
}

export interface ServiceCheck {
  id: 'account' | 'asr' | 'polish';
  label: string;
  ok: boolean;
  neutral?: boolean;
  detail: string;
  action?: ServiceCheckAction;
}

export interface ServiceStatus {
  ready: boolean;
  source: AsrSource;
  polishState: string;
  checks: ServiceCheck[];
}

export const DEFAULT_LOCAL_MODEL_ID = 'sensevoice-small';

const filled = (...values: Array<string | undefined | null>) => values.every((value) => (value ?? '').trim() !== '');

/**
 * The cloud recogniser is used only when it is chosen and switched on; otherwise the session
 * runs on the local model, so that is what has to be judged.
 */
function usesCloudRecogniser(config: AppConfig): boolean {
  return config.stt.provider === 'volc' && config.volcAsr.enabled !== false;
}

export function describeAsrService(config: AppConfig, isLoggedIn: boolean, models: ModelInfo[]): AsrSummary {
  if (usesCloudRecogniser(config)) {
    if (config.volcAsr.useBuiltin) {
      return {
        source: '登录账号',
        ready: isLoggedIn,
        detail: isLoggedIn ? '豆包语音 · 登录账号' : '豆包语音 · 需登录',
      };
    }
    const ready = filled(config.volcAsr.appId, config.volcAsr.accessToken);
    return { source: '自定义配置', ready, detail: ready ? '豆包语音 · 自定义配置' : '豆包语音 · 凭据未填' };
  }
  const modelId = config.stt.modelId || DEFAULT_LOCAL_MODEL_ID;
  const entry = models.find((model) => model.id === modelId);
  const downloaded = entry?.downloaded === true;
  const name = entry?.name ?? modelId;
  return { source: '本地模型', ready: downloaded, detail: `本地模型 · ${name}${downloaded ? '' : ' 未下载'}` };
}

export function describePolishService(config: AppConfig, isLoggedIn: boolean): PolishSummary {
  if (!config.polish.enabled) {
    return { state: '未开启', ready: true, neutral: true, detail: '未开启', accountNeeded: false };
  }
  if (config.ai.useBuiltin) {
    return isLoggedIn
      ? { state: '已开启 · 登录账号', ready: true, neutral: false, detail: '已开启 · 登录账号', accountNeeded: true }
      : { state: '已开启 · 未就绪', ready: false, neutral: false, detail: '已开启 · 需登录', accountNeeded: true };
  }
  return filled(config.ai.baseUrl, config.ai.apiKey)
    ? { state: '已开启 · 自定义配置', ready: true, neutral: false, detail: '已开启 · 自定义配置', accountNeeded: false }
    : { state: '已开启 · 未就绪', ready: false, neutral: false, detail: '已开启 · API 未填', accountNeeded: false };
}

export function buildServiceStatus(config: AppConfig, isLoggedIn: boolean, models: ModelInfo[]): ServiceStatus {
  const asr = describeAsrService(config, isLoggedIn, models);
  const polish = describePolishService(config, isLoggedIn);
  const accountNeeded = asr.source === '登录账号' || polish.accountNeeded;
  const accountOk = !accountNeeded || isLoggedIn;
  const asrOk = asr.ready;
  const polishOk = polish.neutral || polish.ready;

  const checks: ServiceCheck[] = [];
  if (accountNeeded) {
    checks.push({
      id: 'account',
      label: '账号',
      ok: isLoggedIn,
      detail: isLoggedIn ? '已登录' : '未登录',
      ...(isLoggedIn ? {} : { action: { label: '登录', type: 'login' as const } }),
    });
  }
  checks.push({
    id: 'asr',
    label: 'ASR 服务',
    ok: asrOk,
    detail: asr.detail,
    ...(asrOk ? {} : { action: { label: '设置', type: 'settings' as const } }),
  });
  checks.push({
    id: 'polish',
    label: '润色服务',
    ok: polishOk,
    neutral: polish.neutral,
    detail: polish.detail,
    ...(polishOk ? {} : { action: { label: '设置', type: 'settings' as const } }),
  });

  return { ready: accountOk && asrOk && polishOk, source: asr.source, polishState: polish.state, checks };
}
