import { useState, type ReactElement } from 'react';
import { Bell, Globe, Moon, Power, Sun } from 'lucide-react';
import { setAutostart } from '../../bridge/commands';
import { classNames } from '../../lib/classNames';
import { useUiStore } from '../../stores/ui';
import type { Theme } from '../../stores/theme';
import { BlockLabel, ErrorLine, SelectField, SwitchRow, type SettingsPageProps } from './controls';

export const UI_LANGUAGES = [
  { value: 'en-US', label: 'English' },
  { value: 'zh-CN', label: '中文（简体）' },
  { value: 'ja-JP', label: '日本語' },
] as const;

/** The stored interface language as the list shows it: the short codes name the regional ones. */
export function uiLanguageCode(stored: string): string {
  switch (stored) {
    case 'en':
      return 'en-US';
    case 'zh':
      return 'zh-CN';
    case 'ja':
      return 'ja-JP';
    default:
      return stored;
  }
}

const THEMES: ReadonlyArray<{ value: Theme; label: string; icon: ReactElement }> = [
  { value: 'light', label: '浅色', icon: <Sun size={14} aria-hidden /> },
  { value: 'dark', label: '深色', icon: <Moon size={14} aria-hidden /> },
];

/** Theme, interface language, start at login and the tray. */
export function GeneralPage({ config, isLoaded, write }: SettingsPageProps): ReactElement {
  const theme = useUiStore((state) => state.theme);
  const setTheme = useUiStore((state) => state.setTheme);
  const general = config.general;
  const writeGeneral = (change: Partial<typeof general>) =>
    write((current) => ({ general: { ...current.general, ...change } })).catch((error: unknown) =>
      console.error('[settings] failed to save general settings:', error),
    );

  return (
    <div className="flex flex-col gap-[21px]">
      <section>
        <BlockLabel icon={<Sun size={14} aria-hidden />} text="外观主题" />
        <div className="grid grid-cols-2 gap-2.5">
          {THEMES.map((option) => (
            <button
              key={option.value}
              type="button"
              aria-pressed={theme === option.value}
              onClick={() => setTheme(option.value)}
              className={classNames(
                'flex items-center justify-center gap-2 rounded-[10.5px] border px-4 py-2.5 text-[13px]',
                theme === option.value
                  ? 'border-accent bg-accent/10 text-indigo-600 dark:text-indigo-300'
                  : 'border-black/10 text-neutral-600 hover:bg-black/[0.03] dark:border-white/10 dark:text-white/60 dark:hover:bg-white/[0.04]',
              )}
            >
              {option.icon}
              {option.label}
            </button>
          ))}
        </div>
      </section>

      <section>
        <BlockLabel icon={<Globe size={14} aria-hidden />} text="界面语言" />
        <SelectField
          label="界面语言"
          value={uiLanguageCode(general.language)}
          options={UI_LANGUAGES}
          disabled={!isLoaded}
          onChange={(language) => writeGeneral({ language })}
        />
      </section>

      <section>
        <BlockLabel icon={<Power size={14} aria-hidden />} text="开机启动" />
        <AutostartRow checked={general.autoStart} isLoaded={isLoaded} write={write} />
      </section>

      <section>
        <BlockLabel icon={<Bell size={14} aria-hidden />} text="托盘" />
        <SwitchRow
          title="最小化到托盘"
          line="关闭窗口时保持 murmo 在系统托盘运行"
          checked={general.minimizeToTray}
          disabled={!isLoaded}
          onChange={(minimizeToTray) => writeGeneral({ minimizeToTray })}
        />
      </section>
    </div>
  );
}

/**
 * Start at login: the system's login entry is changed first and the setting stored only once
 * that worked, so the switch never claims what the system does not do.
 */
function AutostartRow({ checked, isLoaded, write }: { checked: boolean; isLoaded: boolean; write: SettingsPageProps['write'] }): ReactElement {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const change = async (enabled: boolean) => {
    setBusy(true);
    setError(null);
    try {
      await setAutostart(enabled);
      await write((current) => ({ general: { ...current.general, autoStart: enabled } }));
    } catch (failure) {
      console.error('[settings] failed to change start at login:', failure);
      setError(String(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div>
      <SwitchRow title="登录时启动" line="开机后自动启动 murmo" checked={checked} disabled={!isLoaded || busy} onChange={(enabled) => void change(enabled)} />
      <ErrorLine text={error} testId="autostart-error" />
    </div>
  );
}
