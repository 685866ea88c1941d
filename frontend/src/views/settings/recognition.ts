// The choices of the speech recognition page and its own calls of the model commands. The
// calls go out at once, without the wait for the application's readiness: the settings are
// only shown after it.
import { Cloud, HardDrive, Settings, type LucideIcon } from 'lucide-react';
import { invoke, subscribe, type Unlisten } from '../../bridge/ipc';
import type { AppConfig, ConfigPatch, ModelInfo, VadStatus } from '../../bridge/types';

export type RecognitionRowKey = 'volc' | 'volc-custom' | 'sensevoice-small';

export interface RecognitionOption {
  key: RecognitionRowKey;
  label: string;
  line: string;
  icon: LucideIcon;
  provider: 'volc' | 'sensevoice';
  /** The local model of the row; none for the cloud rows. */
  model: string | null;
  cloud: boolean;
}

export const recognitionOptions: readonly RecognitionOption[] = [
  { key: 'volc', label: '豆包语音 (云端)', line: '云端 · 无需下载', icon: Cloud, provider: 'volc', model: null, cloud: true },
  { key: 'volc-custom', label: '自定义配置', line: '填写自有豆包语音 API 凭据', icon: Settings, provider: 'volc', model: null, cloud: true },
  {
    key: 'sensevoice-small',
    label: 'SenseVoice Small (本地)',
    line: '阿里达摩院 · 234 MB · 轻量快速',
    icon: HardDrive,
    provider: 'sensevoice',
    model: 'sensevoice-small',
    cloud: false,
  },
];

export const recognitionLanguages = [
  { value: 'auto', label: '自动检测' },
  { value: 'zh-CN', label: '普通话（简体）' },
  { value: 'en', label: '英语' },
  { value: 'zh', label: '粤语 / 闽南语' },
  { value: 'yue', label: '粤语' },
  { value: 'ja', label: '日语' },
  { value: 'ko', label: '韩语' },
] as const;

export const VAD_MODEL_ID = 'silero-vad';

/** The row the settings select, or null for a local model without a row. */
export function selectedRecognitionRow(config: Pick<AppConfig, 'stt' | 'volcAsr'>): RecognitionRowKey | null {
  if (config.stt.provider === 'volc') return config.volcAsr.useBuiltin === false ? 'volc-custom' : 'volc';
  const model = config.stt.modelId === '' ? 'sensevoice-small' : config.stt.modelId;
  return recognitionOptions.find((option) => option.key === model)?.key ?? null;
}

/** A cloud row always; a local row when its model is downloaded. */
export function isRowAvailable(option: RecognitionOption, models: readonly ModelInfo[]): boolean {
  return option.cloud || models.some((model) => model.id === option.model && model.downloaded);
}

/** The two sections a row writes, each as stored with the row's fields replaced. */
export function recognitionRowPatch(key: RecognitionRowKey, config: Pick<AppConfig, 'stt' | 'volcAsr'>): ConfigPatch {
  switch (key) {
    case 'volc':
      return { stt: { ...config.stt, provider: 'volc' }, volcAsr: { ...config.volcAsr, enabled: true, useBuiltin: true } };
    case 'volc-custom':
      return { stt: { ...config.stt, provider: 'volc' }, volcAsr: { ...config.volcAsr, enabled: true, useBuiltin: false } };
    case 'sensevoice-small':
      return { stt: { ...config.stt, provider: 'sensevoice', modelId: 'sensevoice-small' }, volcAsr: { ...config.volcAsr, enabled: false } };
  }
}

export interface DownloadProgress {
  modelId: string;
  percent: number;
  bytesDownloaded: number;
}

export const getSttModels = () => invoke<ModelInfo[]>('get_stt_models');
export const downloadSttModel = (modelId: string) => invoke<null>('download_stt_model', { modelId });
export const deleteSttModel = (modelId: string) => invoke<null>('delete_stt_model', { modelId });
export const getVadStatus = () => invoke<VadStatus>('get_vad_status');
export const openModelsDir = () => invoke<null>('open_models_dir');

/** Hands every download progress to `handler`; returns what ends the listening. */
export function onDownloadProgress(handler: (progress: DownloadProgress) => void): Unlisten {
  return subscribe<DownloadProgress>('stt:download_progress', handler);
}

/** The refusal of a download whose model is already being downloaded (by another page). */
export function isAlreadyDownloading(error: unknown): boolean {
  return /A download of \S+ is already running/.test(String(error));
}
