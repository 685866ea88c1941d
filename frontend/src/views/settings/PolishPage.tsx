import type { ReactElement } from 'react';
import { Key } from 'lucide-react';
import type { AiProviderConfig } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import { useFieldDraft } from '../../stores/settingsWriter';
import { FieldLabel, fieldLook, SecretField, SelectField, SwitchRow, type SettingsPageProps } from './controls';

export const AI_PROVIDERS = [
  { value: 'openai', label: 'OpenAI 兼容接口（默认）' },
  { value: 'anthropic', label: 'Anthropic' },
] as const;

const logFailure = (error: unknown) => console.error('[settings] failed to save AI settings:', error);

/** Polishing on or off, and the language-model service: the built-in one or the user's own. */
export function PolishPage({ config, isLoaded, write }: SettingsPageProps): ReactElement {
  const ai = config.ai;
  // Every write carries the whole section as stored, so the fields this page does not show
  // (the polishing and translation models) go back unchanged.
  const writeAi = (change: Partial<AiProviderConfig>) => write((current) => ({ ai: { ...current.ai, ...change } }));

  return (
    <div className="flex flex-col gap-[21px]">
      <SwitchRow
        accent
        title="启用 AI 润色"
        line="自动优化转写文本"
        checked={config.polish.enabled}
        disabled={!isLoaded}
        onChange={(enabled) => write((current) => ({ polish: { ...current.polish, enabled } })).catch(logFailure)}
      />

      <section className="flex flex-col gap-3 rounded-[10.5px] border border-black/[0.06] bg-black/[0.02] p-4 dark:border-white/[0.06] dark:bg-white/[0.02]">
        <div className="flex items-center gap-1.5 text-[12px] font-semibold">
          <Key size={13} aria-hidden />
          AI 服务配置
        </div>
        <div className="grid grid-cols-2 gap-2.5">
          {[
            { builtin: true, label: '内置默认' },
            { builtin: false, label: '自定义配置' },
          ].map((choice) => (
            <button
              key={choice.label}
              type="button"
              disabled={!isLoaded}
              aria-pressed={ai.useBuiltin === choice.builtin}
              onClick={() => writeAi({ useBuiltin: choice.builtin }).catch(logFailure)}
              className={classNames(
                'rounded-[10.5px] border px-4 py-2 text-[13px] disabled:cursor-not-allowed disabled:opacity-50',
                ai.useBuiltin === choice.builtin
                  ? 'border-accent bg-accent/10 text-indigo-600 dark:text-indigo-300'
                  : 'border-black/10 hover:bg-black/[0.03] dark:border-white/10 dark:hover:bg-white/[0.04]',
              )}
            >
              {choice.label}
            </button>
          ))}
        </div>
        {!ai.useBuiltin && <CustomAiFields ai={ai} disabled={!isLoaded} writeAi={writeAi} />}
      </section>
    </div>
  );
}

function CustomAiFields({
  ai,
  disabled,
  writeAi,
}: {
  ai: AiProviderConfig;
  disabled: boolean;
  writeAi: (change: Partial<AiProviderConfig>) => Promise<void>;
}): ReactElement {
  const baseUrl = useFieldDraft(ai.baseUrl, (text) => writeAi({ baseUrl: text }));
  const model = useFieldDraft(ai.model, (text) => writeAi({ model: text }));
  const chatModel = useFieldDraft(ai.chatModel, (text) => writeAi({ chatModel: text }));
  const mono = classNames(fieldLook, 'font-mono');
  return (
    <div data-testid="custom-ai-fields" className="flex flex-col gap-3">
      <FieldLabel text="服务商">
        <SelectField
          label="服务商"
          value={ai.provider}
          options={AI_PROVIDERS}
          disabled={disabled}
          onChange={(provider) => writeAi({ provider }).catch(logFailure)}
        />
      </FieldLabel>
      <FieldLabel text="API 地址">
        <input type="text" aria-label="API 地址" placeholder="https://api.openai.com/v1" disabled={disabled} {...baseUrl} className={mono} />
      </FieldLabel>
      <FieldLabel text="模型">
        <input type="text" aria-label="模型" placeholder="gpt-4o-mini" disabled={disabled} {...model} className={mono} />
      </FieldLabel>
      <FieldLabel text="daz模型（留空使用上方默认模型）">
        <input type="text" aria-label="daz模型" placeholder="（留空使用默认模型）" disabled={disabled} {...chatModel} className={mono} />
      </FieldLabel>
      <SecretField label="API Key" stored={ai.apiKey} placeholder="sk-…" disabled={disabled} save={(apiKey) => writeAi({ apiKey })} />
    </div>
  );
}
