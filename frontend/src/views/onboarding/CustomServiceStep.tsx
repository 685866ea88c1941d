import { useState, type ReactElement } from 'react';
import { setApiKey } from '../../bridge/commands';
import { useConfigStore } from '../../stores/config';
import { useSettingsWriter } from '../../stores/settingsWriter';
import { customServicePatch, entriesFrom, type CustomServiceEntries } from './customService';
import { StepHeading, WizardNavBar } from './WizardChrome';

const FIELDS: ReadonlyArray<{ group?: string; key: keyof CustomServiceEntries; placeholder: string; masked: boolean }> = [
  { group: '语音识别（豆包 / 火山）', key: 'appId', placeholder: 'App ID', masked: false },
  { key: 'accessToken', placeholder: 'Access Token', masked: true },
  { key: 'resourceId', placeholder: 'Resource ID', masked: false },
  { group: 'AI 大模型（OpenAI 兼容）', key: 'baseUrl', placeholder: 'API 地址，如 https://api.openai.com/v1', masked: false },
  { key: 'model', placeholder: '模型名称', masked: false },
  { key: 'apiKey', placeholder: 'API Key', masked: true },
];

export function CustomServiceStep({ onNext, onBack }: { onNext: () => void; onBack: () => void }): ReactElement {
  const { isLoaded, write } = useSettingsWriter();
  // Taken from the settings once, when the step is shown.
  const [entries, setEntries] = useState<CustomServiceEntries>(() => entriesFrom(useConfigStore.getState().config));
  const [saving, setSaving] = useState(false);

  const next = async () => {
    setSaving(true);
    let wrote = false;
    try {
      await write((current) => {
        const patch = customServicePatch(current, entries);
        wrote = patch !== null;
        return patch;
      });
    } catch (error) {
      console.error('[onboarding] saving own credentials failed:', error);
    }
    const key = entries.apiKey.trim();
    if (wrote && key !== '') {
      try {
        await setApiKey(useConfigStore.getState().config.ai.provider, key);
      } catch (error) {
        console.error('[onboarding] set_api_key failed:', error);
      }
    }
    setSaving(false);
    onNext();
  };

  return (
    <div>
      <StepHeading title="自定义服务配置" line="可选填写自有豆包语音与 LLM 凭据。已登录 orlenta 时也可跳过，使用云端默认服务。" />
      <div className="flex flex-col gap-2">
        {FIELDS.map((field) => (
          <div key={field.key}>
            {field.group && (
              <div className="mt-2 mb-1.5 text-[12px] font-bold text-neutral-500 dark:text-white/50">{field.group}</div>
            )}
            <input
              type={field.masked ? 'password' : 'text'}
              aria-label={field.placeholder}
              placeholder={field.placeholder}
              autoComplete="off"
              spellCheck={false}
              disabled={!isLoaded}
              value={entries[field.key]}
              onChange={(event) => setEntries((current) => ({ ...current, [field.key]: event.target.value }))}
              className="w-full rounded-lg border border-black/10 bg-white px-3 py-2 font-mono text-[12px] outline-none focus:border-blue-500/60 disabled:opacity-50 dark:border-white/15 dark:bg-white/[0.04]"
            />
          </div>
        ))}
      </div>
      <WizardNavBar onBack={onBack} onNext={() => void next()} showSkip onSkip={onNext} busy={saving} />
    </div>
  );
}
