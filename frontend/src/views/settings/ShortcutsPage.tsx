import { useState, type ReactElement } from 'react';
import { HotkeyRecorder } from '../../hotkey/HotkeyRecorder';
import type { HotkeyConfig } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import { useTimerSlot } from '../../lib/useTimerSlot';
import { ErrorLine, type SettingsPageProps } from './controls';
import { sameHotkey } from './hotkeyClash';

type HotkeyField = keyof HotkeyConfig;

/** How long the refusal of a combination another hotkey holds stays visible. */
export const CLASH_WARNING_MS = 3000;

export const SHORTCUT_ROWS: ReadonlyArray<{ field: HotkeyField; title: string; desc: string; optional: boolean }> = [
  { field: 'toggle', title: '语音输入（切换）', desc: '按一次开始，再按一次停止', optional: false },
  { field: 'toggleTranslate', title: '翻译输入（切换）', desc: '按一次开始，再按一次停止，自动翻译', optional: true },
  { field: 'toggleChat', title: 'daz（切换）', desc: '按一次开始提问，再按一次停止，AI 回答显示在悬浮窗', optional: true },
];

export function clashText(title: string): string {
  return `此快捷键已被「${title}」使用，请使用其他组合键`;
}

/** The three global hotkeys, each recorded in place and registered when saved. */
export function ShortcutsPage({ config, isLoaded, write }: SettingsPageProps): ReactElement {
  return (
    <fieldset disabled={!isLoaded} className="flex min-w-0 flex-col gap-2 disabled:opacity-60">
      {SHORTCUT_ROWS.map((row) => (
        <ShortcutRow key={row.field} row={row} hotkeys={config.hotkey} write={write} />
      ))}
    </fieldset>
  );
}

/**
 * One recorder, with the refusal of a combination another hotkey already holds (registering
 * it twice would leave the later hotkeys unregistered) and the text of a failed save or
 * registration under it.
 */
function ShortcutRow({
  row,
  hotkeys,
  write,
}: {
  row: (typeof SHORTCUT_ROWS)[number];
  hotkeys: HotkeyConfig;
  write: SettingsPageProps['write'];
}): ReactElement {
  const [clash, setClash] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const clashTimer = useTimerSlot();

  const commit = (value: string) => {
    const holder = SHORTCUT_ROWS.find((other) => other.field !== row.field && sameHotkey(hotkeys[other.field], value));
    if (holder) {
      setClash(clashText(holder.title));
      clashTimer.start(CLASH_WARNING_MS, () => setClash(null));
      return;
    }
    setClash(null);
    // Saving the hotkey section also registers the three hotkeys again (see applyConfigPatch).
    write((current) => ({ hotkey: { ...current.hotkey, [row.field]: value } })).then(
      () => setFailure(null),
      (error: unknown) => {
        console.error('[hotkey] failed to save or register hotkeys:', error);
        setFailure(String(error));
      },
    );
  };

  // The refusal takes the place of the recorder's own warning line (a new recording clears it).
  return (
    <div
      data-testid={`shortcut-${row.field}`}
      onFocusCapture={() => setClash(null)}
      className={classNames(clash !== null && '[&_[role=alert]:not([data-testid])]:hidden')}
    >
      <HotkeyRecorder title={row.title} desc={row.desc} shortcut={hotkeys[row.field]} optional={row.optional} onCommit={commit} />
      <ErrorLine text={clash} testId={`shortcut-${row.field}-clash`} />
      <ErrorLine text={failure} testId={`shortcut-${row.field}-error`} />
    </div>
  );
}
