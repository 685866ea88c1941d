import type { ReactElement } from 'react';
import { SelectField, type SettingsPageProps } from './controls';

export const TARGET_LANGUAGES = [
  { value: 'en-US', label: '英语' },
  { value: 'zh-CN', label: '中文（简体）' },
  { value: 'zh-TW', label: '中文（繁体）' },
  { value: 'ja-JP', label: '日语' },
  { value: 'ko-KR', label: '韩语' },
  { value: 'es-ES', label: '西班牙语' },
  { value: 'fr-FR', label: '法语' },
  { value: 'de-DE', label: '德语' },
  { value: 'pt-BR', label: '葡萄牙语' },
] as const;

/** The language the translation hotkey's dictations are translated into. */
export function TranslationPage({ config, isLoaded, write }: SettingsPageProps): ReactElement {
  return (
    <section>
      <div className="mb-2 text-[13px] font-medium text-neutral-700 dark:text-white/80">目标语言</div>
      <SelectField
        label="目标语言"
        value={config.translation.targetLanguage}
        options={TARGET_LANGUAGES}
        disabled={!isLoaded}
        onChange={(targetLanguage) =>
          write((current) => ({ translation: { ...current.translation, targetLanguage } })).catch((error: unknown) =>
            console.error('[settings] failed to save translation settings:', error),
          )
        }
      />
      <p className="mt-2 text-[11px] text-neutral-500 dark:text-white/45">
        使用翻译热键时，murmo 会将转写文本翻译成所选语言。在快捷键设置中配置翻译热键。
      </p>
    </section>
  );
}
