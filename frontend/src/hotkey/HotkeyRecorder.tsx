import { useEffect, useRef, useState, type KeyboardEvent, type ReactElement } from 'react';
import { classNames } from '../lib/classNames';
import { hotkeyFromEvent, isRegistrableHotkey, isReservedHotkey } from './hotkeyStrings';
import { useHotkeyPause } from './useHotkeyPause';

export const RESERVED_WARNING_MS = 3000;
export const RESERVED_WARNING_TEXT = '此快捷键已被系统保留，请使用其他组合键';
export const UNUSABLE_KEY_TEXT = '此按键无法用作快捷键，请换一个按键';
export const RECORDING_HINT_TEXT = '请按下想修改的按键组合';

export interface HotkeyRecorderProps {
  title: string;
  desc: string;
  /** The stored hotkey string. */
  shortcut: string;
  onCommit: (hotkey: string) => void;
  optional?: boolean;
}

/**
 * One settings row that records a hotkey: focus the field, press the combination, and the
 * first key release takes it. A combination the system keeps for itself is refused with the
 * reserved-combination warning; one naming a key the global shortcut registrar cannot use is
 * refused with a warning saying so (the registrar would otherwise replace it by its default
 * without a word). While it records, this program's global hotkeys are paused, so their
 * combinations reach the field whole and start nothing.
 */
export function HotkeyRecorder({ title, desc, shortcut, onCommit, optional = false }: HotkeyRecorderProps): ReactElement {
  const [shown, setShown] = useState(shortcut);
  const [recording, setRecording] = useState(false);
  const [warning, setWarning] = useState(false);
  const [warningText, setWarningText] = useState(RESERVED_WARNING_TEXT);
  const shownRef = useRef(shortcut);
  const recordingRef = useRef(false);
  const warningTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const field = useRef<HTMLInputElement>(null);
  // The window lost the keyboard or was hidden: the recording ends. The field keeps its focus
  // there and hears no blur, so the recording is ended here, and the focus dropped so that
  // the next click on the field records again.
  const hotkeyPause = useHotkeyPause(() => {
    stopRecording();
    field.current?.blur();
  });

  const show = (value: string) => {
    shownRef.current = value;
    setShown(value);
  };

  // While not recording the field follows the stored value.
  useEffect(() => {
    if (!recordingRef.current) show(shortcut);
  }, [shortcut]);

  useEffect(() => () => clearTimeout(warningTimer.current), []);

  const startRecording = () => {
    hotkeyPause.start();
    recordingRef.current = true;
    setRecording(true);
    show(shortcut);
  };

  const stopRecording = () => {
    hotkeyPause.stop();
    recordingRef.current = false;
    setRecording(false);
    show(shortcut);
  };

  const refuse = (text: string) => {
    show(shortcut);
    setWarningText(text);
    setWarning(true);
    clearTimeout(warningTimer.current);
    warningTimer.current = setTimeout(() => setWarning(false), RESERVED_WARNING_MS);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    if (event.key === 'Escape') {
      field.current?.blur();
      return;
    }
    const hotkey = hotkeyFromEvent(event);
    if (hotkey) show(hotkey);
  };

  const onKeyUp = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!recordingRef.current || event.key === 'Escape') return;
    const value = shownRef.current;
    if (value !== '' && value !== shortcut) {
      const refusal = isReservedHotkey(value)
        ? RESERVED_WARNING_TEXT
        : isRegistrableHotkey(value)
          ? null
          : UNUSABLE_KEY_TEXT;
      if (refusal) {
        refuse(refusal);
        field.current?.blur();
        return;
      }
      onCommit(value);
    }
    field.current?.blur();
  };

  return (
    <div>
      <div
        className={classNames(
          'flex items-center justify-between gap-4 rounded-xl border border-black/10 px-4 py-3 dark:border-white/10',
          recording && 'border-accent ring-2 ring-accent/30 dark:border-accent',
        )}
      >
        <div className="min-w-0">
          <div className="text-[13px] text-neutral-900 dark:text-white">{title}</div>
          <div className="text-[11px] text-neutral-500 dark:text-white/50">{desc}</div>
        </div>
        <input
          ref={field}
          type="text"
          readOnly
          value={shown}
          aria-label={`${title} shortcut`}
          placeholder={optional ? '未设置（可选）' : '按下快捷键'}
          onFocus={startRecording}
          onBlur={stopRecording}
          onKeyDown={onKeyDown}
          onKeyUp={onKeyUp}
          className={classNames(
            'w-[180px] rounded-lg border border-black/10 bg-transparent px-2.5 py-1.5 font-mono text-[12px] outline-none',
            'text-neutral-900 placeholder:text-neutral-400 dark:border-white/10 dark:text-white dark:placeholder:text-white/30',
            recording && 'border-accent dark:border-accent',
          )}
        />
      </div>
      {recording && <div className="mt-1 px-1 text-[11px] text-accent">{RECORDING_HINT_TEXT}</div>}
      <div
        role="alert"
        className={classNames('mt-1 px-1 text-[11px] text-red-500', !warning && 'invisible')}
      >
        {warningText}
      </div>
    </div>
  );
}
