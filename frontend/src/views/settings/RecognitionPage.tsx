import { useCallback, useEffect, useState, type ReactElement } from 'react';
import { motion } from 'motion/react';
import { Check, Cpu, Download, Folder, Key, Trash2 } from 'lucide-react';
import type { ModelInfo, VolcAsrConfig } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import { useFieldDraft } from '../../stores/settingsWriter';
import { BlockLabel, ErrorLine, FieldLabel, fieldLook, SecretField, SelectField, type SettingsPageProps } from './controls';
import {
  deleteSttModel,
  downloadSttModel,
  getSttModels,
  getVadStatus,
  isAlreadyDownloading,
  isRowAvailable,
  onDownloadProgress,
  openModelsDir,
  recognitionLanguages,
  recognitionOptions,
  recognitionRowPatch,
  selectedRecognitionRow,
  VAD_MODEL_ID,
  type RecognitionOption,
} from './recognition';

type VadState = 'unknown' | 'installed' | 'missing';

const ROW_MODELS = new Set(recognitionOptions.flatMap((option) => (option.model ? [option.model] : [])));

function without(set: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(set);
  next.delete(id);
  return next;
}

/** The local models' list, their downloads and deletion, as this page knows them. */
function useLocalModels() {
  const [models, setModels] = useState<ModelInfo[]>([]);
  const [downloading, setDownloading] = useState<ReadonlySet<string>>(new Set());
  const [progress, setProgress] = useState<Readonly<Record<string, number>>>({});
  const [errors, setErrors] = useState<Readonly<Record<string, string>>>({});

  const refresh = useCallback(() => {
    getSttModels().then(setModels, (error: unknown) => console.error('[recognition] failed to list models:', error));
  }, []);

  useEffect(() => {
    refresh();
    // For as long as the page exists: a download started by the other settings page (the
    // window or the dialog) shows its progress here too.
    return onDownloadProgress(({ modelId, percent }) => {
      if (!ROW_MODELS.has(modelId)) return;
      setProgress((current) => ({ ...current, [modelId]: percent }));
      setErrors((current) => ({ ...current, [modelId]: '' }));
      if (percent >= 100) {
        setDownloading((current) => without(current, modelId));
        refresh();
      } else {
        setDownloading((current) => (current.has(modelId) ? current : new Set(current).add(modelId)));
      }
    });
  }, [refresh]);

  const download = (modelId: string) => {
    setErrors((current) => ({ ...current, [modelId]: '' }));
    setProgress((current) => ({ ...current, [modelId]: 0 }));
    setDownloading((current) => new Set(current).add(modelId));
    downloadSttModel(modelId).then(
      () => {
        setDownloading((current) => without(current, modelId));
        refresh();
      },
      (error: unknown) => {
        // Refused because it is already running elsewhere: its progress keeps coming here.
        if (isAlreadyDownloading(error)) return;
        console.error('[recognition] download failed:', error);
        setDownloading((current) => without(current, modelId));
        setErrors((current) => ({ ...current, [modelId]: String(error) }));
      },
    );
  };

  const remove = (modelId: string) => {
    deleteSttModel(modelId).then(refresh, (error: unknown) => console.error('Failed to delete model', error));
  };

  return { models, downloading, progress, errors, download, remove };
}

/** The voice-activity model: whether it is there, and its download. */
function useVadModel() {
  const [state, setState] = useState<VadState>('unknown');
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    getVadStatus().then(
      (status) => setState(status.downloaded ? 'installed' : 'missing'),
      () => setState('missing'),
    );
  }, []);
  const download = () => {
    setState('unknown');
    setError(null);
    downloadSttModel(VAD_MODEL_ID).then(
      () => setState('installed'),
      (failure: unknown) => {
        console.error('[recognition] voice-activity model download failed:', failure);
        setState('missing');
        setError(String(failure));
      },
    );
  };
  return { state, error, download };
}

/** How speech becomes text: the recogniser, its credentials, the local models, the language. */
export function RecognitionPage({ config, isLoaded, write }: SettingsPageProps): ReactElement {
  const local = useLocalModels();
  const vad = useVadModel();
  const selected = selectedRecognitionRow(config);
  const logFailure = (error: unknown) => console.error('[settings] failed to save recognition settings:', error);

  const select = (option: RecognitionOption) => {
    if (!isRowAvailable(option, local.models)) return;
    write((current) => recognitionRowPatch(option.key, current)).catch(logFailure);
  };
  const writeVolc = (change: Partial<VolcAsrConfig>) => write((current) => ({ volcAsr: { ...current.volcAsr, ...change } }));

  return (
    <div className="flex flex-col gap-[21px]">
      <section>
        <BlockLabel icon={<Cpu size={14} aria-hidden />} text="识别方式" />
        <div className="flex flex-col gap-[7px]">
          {recognitionOptions.map((option) => (
            <RecognitionRow
              key={option.key}
              option={option}
              selected={selected === option.key}
              available={isRowAvailable(option, local.models)}
              downloading={option.model !== null && local.downloading.has(option.model)}
              progress={option.model ? (local.progress[option.model] ?? 0) : 0}
              error={option.model ? local.errors[option.model] || null : null}
              disabled={!isLoaded}
              onSelect={() => select(option)}
              onDownload={() => option.model && local.download(option.model)}
              onDelete={() => option.model && local.remove(option.model)}
            />
          ))}
        </div>
      </section>

      {selected === 'volc-custom' && <CustomVolcPanel volcAsr={config.volcAsr} disabled={!isLoaded} writeVolc={writeVolc} />}

      <div>
        <div data-testid="vad-box" className="flex items-center gap-1 rounded-[10.5px] border border-black/[0.06] bg-black/[0.02] px-4 py-2.5 text-[12px] dark:border-white/[0.06] dark:bg-white/[0.02]">
          <span className="text-neutral-600 dark:text-white/60">语音检测模型 (Silero VAD):</span>
          <span>{vad.state === 'unknown' ? '检查中…' : vad.state === 'installed' ? '已安装' : '未安装'}</span>
          {vad.state === 'missing' && (
            <button type="button" onClick={vad.download} className="ml-2 text-indigo-600 hover:underline dark:text-indigo-300">
              下载 (2 MB)
            </button>
          )}
        </div>
        <ErrorLine text={vad.error} testId="vad-error" />
      </div>

      <button
        type="button"
        onClick={() => openModelsDir().catch((error: unknown) => console.error('[recognition] failed to open models folder:', error))}
        className="flex items-center gap-1.5 self-start rounded-md px-1.5 py-1 text-[12px] text-neutral-500 hover:bg-black/[0.04] hover:text-neutral-800 dark:text-white/50 dark:hover:bg-white/[0.06] dark:hover:text-white/80"
      >
        <Folder size={13} aria-hidden />
        打开模型目录
      </button>

      <section>
        <div className="mb-2 text-[13px] font-medium text-neutral-700 dark:text-white/80">识别语言偏好</div>
        <SelectField
          label="识别语言偏好"
          value={config.stt.language}
          options={recognitionLanguages}
          disabled={!isLoaded}
          onChange={(language) => write((current) => ({ stt: { ...current.stt, language } })).catch(logFailure)}
        />
      </section>
    </div>
  );
}

function RecognitionRow({
  option,
  selected,
  available,
  downloading,
  progress,
  error,
  disabled,
  onSelect,
  onDownload,
  onDelete,
}: {
  option: RecognitionOption;
  selected: boolean;
  available: boolean;
  downloading: boolean;
  progress: number;
  error: string | null;
  disabled: boolean;
  onSelect: () => void;
  onDownload: () => void;
  onDelete: () => void;
}): ReactElement {
  const Icon = option.icon;
  const unavailable = !available && !selected;
  return (
    <div
      data-testid={`recognition-row-${option.key}`}
      data-selected={selected}
      className={classNames(
        'rounded-[10.5px] border px-3 py-2.5 transition-colors',
        selected ? 'border-accent/60 bg-accent/10' : 'border-black/[0.08] hover:bg-black/[0.03] dark:border-white/[0.08] dark:hover:bg-white/[0.04]',
      )}
    >
      <div className="flex items-center gap-3">
        <button
          type="button"
          aria-label={option.label}
          disabled={disabled}
          onClick={onSelect}
          className={classNames(
            'flex min-w-0 flex-1 items-center gap-3 text-left',
            // Faded, but not its download button, progress or failure: those are what to use.
            unavailable ? 'cursor-not-allowed opacity-50' : 'cursor-pointer',
            disabled && 'cursor-not-allowed',
          )}
        >
          <span
            className={classNames(
              'flex size-7 shrink-0 items-center justify-center rounded-lg',
              selected ? 'bg-accent/15 text-indigo-600 dark:text-indigo-300' : 'bg-black/[0.05] text-neutral-500 dark:bg-white/[0.06] dark:text-white/50',
            )}
          >
            <Icon size={14} aria-hidden />
          </span>
          <span className="min-w-0">
            <span className={classNames('block text-[13px]', selected && 'text-indigo-600 dark:text-indigo-300')}>{option.label}</span>
            <span className="block text-[11px] text-neutral-500 dark:text-white/45">{option.line}</span>
          </span>
        </button>
        {!option.cloud && !available && !downloading && (
          <button
            type="button"
            onClick={onDownload}
            className="flex items-center gap-1 rounded-md bg-accent/10 px-2.5 py-1 text-[12px] text-indigo-600 hover:bg-accent/20 dark:text-indigo-300"
          >
            <Download size={12} aria-hidden />
            下载
          </button>
        )}
        {!option.cloud && available && (
          <button
            type="button"
            title="删除模型"
            aria-label="删除模型"
            onClick={onDelete}
            className="rounded-md p-1.5 text-neutral-400 hover:bg-red-500/10 hover:text-red-500 dark:text-white/40"
          >
            <Trash2 size={14} aria-hidden />
          </button>
        )}
        {selected && <Check size={16} className="shrink-0 text-indigo-600 dark:text-indigo-300" aria-label="已选择" />}
      </div>
      {downloading && (
        <div data-testid="download-progress" className="mt-2">
          <div className="flex justify-between text-[10px] text-neutral-500 dark:text-white/45">
            <span>正在下载…</span>
            <span>{Math.round(progress)}%</span>
          </div>
          <div className="mt-1 h-[5.25px] overflow-hidden rounded-full bg-black/[0.08] dark:bg-white/[0.08]">
            <div className="h-full rounded-full bg-accent transition-[width]" style={{ width: `${Math.min(100, Math.max(0, progress))}%` }} />
          </div>
        </div>
      )}
      <ErrorLine text={error} testId={`download-error-${option.key}`} />
    </div>
  );
}

function CustomVolcPanel({
  volcAsr,
  disabled,
  writeVolc,
}: {
  volcAsr: VolcAsrConfig;
  disabled: boolean;
  writeVolc: (change: Partial<VolcAsrConfig>) => Promise<void>;
}): ReactElement {
  const appId = useFieldDraft(volcAsr.appId, (appId) => writeVolc({ appId }));
  const resourceId = useFieldDraft(volcAsr.resourceId, (resourceId) => writeVolc({ resourceId }));
  return (
    <motion.section
      data-testid="volc-custom-panel"
      initial={{ opacity: 0, y: -4 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.15 }}
      className="flex flex-col gap-3 rounded-[10.5px] border border-accent/30 bg-accent/[0.06] p-4"
    >
      <div className="flex items-center gap-1.5 text-[12px] font-semibold text-indigo-600 dark:text-indigo-300">
        <Key size={13} aria-hidden />
        豆包语音 API 配置
      </div>
      <FieldLabel text="App ID">
        <input type="text" aria-label="App ID" placeholder="输入 App ID" disabled={disabled} {...appId} className={fieldLook} />
      </FieldLabel>
      <SecretField
        label="Access Token"
        stored={volcAsr.accessToken}
        placeholder="输入 Access Token"
        disabled={disabled}
        save={(accessToken) => writeVolc({ accessToken })}
      />
      <FieldLabel text="Resource ID">
        <input
          type="text"
          aria-label="Resource ID"
          placeholder="volc.seedasr.sauc.duration"
          disabled={disabled}
          {...resourceId}
          className={classNames(fieldLook, 'font-mono')}
        />
      </FieldLabel>
    </motion.section>
  );
}
