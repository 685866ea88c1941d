// The building blocks of the settings pages: block headings, rows with a switch, drop-down
// lists, labelled fields, the secret field and the line that shows a failure.
import { useEffect, useState, type ReactElement, type ReactNode } from 'react';
import type { AppConfig } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import type { writeSettings } from '../../stores/settingsWriter';
import { SwitchControl } from './ToggleSwitch';

/** What every section page gets from the window: the settings, whether they arrived, the writer. */
export interface SettingsPageProps {
  config: AppConfig;
  isLoaded: boolean;
  write: typeof writeSettings;
}

export function BlockLabel({ icon, text }: { icon: ReactElement; text: string }): ReactElement {
  return (
    <div className="mb-2.5 flex items-center gap-1.5 text-[13px] font-medium text-neutral-700 dark:text-white/80">
      {icon}
      {text}
    </div>
  );
}

/** A row that is its own label: a click anywhere on it flips its switch. */
export function SwitchRow({
  title,
  line,
  checked,
  onChange,
  disabled = false,
  accent = false,
}: {
  title: string;
  line: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  /** Indigo border and tint, for the page's main switch. */
  accent?: boolean;
}): ReactElement {
  return (
    <label
      className={classNames(
        'flex items-center justify-between gap-4 rounded-[10.5px] border px-4 py-3 transition-colors',
        accent
          ? 'border-accent/30 bg-accent/[0.08] hover:bg-accent/[0.12]'
          : 'border-black/[0.06] bg-black/[0.02] hover:bg-black/[0.04] dark:border-white/[0.06] dark:bg-white/[0.02] dark:hover:bg-white/[0.05]',
        disabled ? 'cursor-not-allowed' : 'cursor-pointer',
      )}
    >
      <span className="min-w-0">
        <span className={classNames('block text-[13px]', accent && 'text-indigo-600 dark:text-indigo-300')}>{title}</span>
        <span className={classNames('block text-[11px]', accent ? 'text-indigo-600/60 dark:text-indigo-300/60' : 'text-neutral-500 dark:text-white/45')}>
          {line}
        </span>
      </span>
      <SwitchControl label={title} checked={checked} onChange={onChange} disabled={disabled} />
    </label>
  );
}

export interface SelectOption {
  value: string;
  label: string;
}

/**
 * A drop-down list. A stored value that matches no option shows the first option, and stays
 * stored until the user chooses one.
 */
export function SelectField({
  label,
  value,
  options,
  onChange,
  disabled = false,
}: {
  label: string;
  value: string;
  options: readonly SelectOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
}): ReactElement {
  const shown = options.some((option) => option.value === value) ? value : options[0].value;
  return (
    <select
      aria-label={label}
      value={shown}
      disabled={disabled}
      onChange={(event) => onChange(event.target.value)}
      className={classNames(fieldLook, 'cursor-pointer disabled:cursor-not-allowed')}
    >
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

export const fieldLook =
  'w-full rounded-lg border border-black/10 bg-white px-3 py-1.5 text-[13px] text-neutral-900 outline-none placeholder:text-neutral-400 focus:border-accent/60 disabled:opacity-50 dark:border-white/10 dark:bg-white/[0.04] dark:text-white dark:placeholder:text-white/30 dark:[color-scheme:dark]';

export function FieldLabel({ text, children }: { text: string; children: ReactNode }): ReactElement {
  return (
    <div>
      <div className="mb-1 text-[11px] text-neutral-500 dark:text-white/50">{text}</div>
      {children}
    </div>
  );
}

/** The text of a failure, under the control it concerns. */
export function ErrorLine({ text, testId }: { text: string | null; testId?: string }): ReactElement | null {
  if (text === null) return null;
  return (
    <div role="alert" data-testid={testId} className="mt-1 px-1 text-[11px] break-words text-red-500">
      {text}
    </div>
  );
}

/**
 * A masked field for a secret. Typing changes only its own copy; leaving the field or Enter
 * writes it. A write that failed shows its text under the field until a write succeeds, so a
 * key that was never stored does not look stored.
 */
export function SecretField({
  label,
  stored,
  placeholder,
  disabled,
  save,
}: {
  label: string;
  stored: string;
  placeholder: string;
  disabled: boolean;
  save: (text: string) => Promise<void>;
}): ReactElement {
  const [copy, setCopy] = useState(stored);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setCopy(stored), [stored]);

  const commit = () => {
    save(copy).then(
      () => setError(null),
      (failure: unknown) => {
        console.error(`[settings] failed to save ${label}:`, failure);
        setError(String(failure));
      },
    );
  };

  return (
    <FieldLabel text={label}>
      <input
        type="password"
        aria-label={label}
        autoComplete="off"
        placeholder={placeholder}
        value={copy}
        disabled={disabled}
        onChange={(event) => setCopy(event.target.value)}
        onBlur={commit}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.nativeEvent.isComposing) commit();
        }}
        className={classNames(fieldLook, 'font-mono')}
      />
      <ErrorLine text={error} testId={`${label}-error`} />
    </FieldLabel>
  );
}
