import { useEffect, useRef, useState, type KeyboardEvent, type ReactElement } from 'react';
import { RECORDING_HINT_TEXT, RESERVED_WARNING_MS, RESERVED_WARNING_TEXT } from '../../hotkey/HotkeyRecorder';
import { hotkeyFromEvent, isRegistrableHotkey } from '../../hotkey/hotkeyStrings';
import { useHotkeyPause } from '../../hotkey/useHotkeyPause';
import { classNames } from '../../lib/classNames';

/**
 * One hotkey of the first run: focus the field and press the combination; the first key
 * release takes it, Escape leaves it as it was. A combination the global shortcut registrar
 * would not accept is refused with the recorder's warning (the registrar would otherwise
 * replace it by its default without a word). While it captures, this program's global hotkeys
 * are paused: a combination they hold reaches the field instead of starting a session.
 */
export function HotkeyField({
  label,
  value,
  onCommit,
  disabled = false,
}: {
  label: string;
  value: string;
  onCommit: (hotkey: string) => void;
  disabled?: boolean;
}): ReactElement {
  const [capturing, setCapturing] = useState(false);
  const [pending, setPendingState] = useState(value);
  const [warning, setWarning] = useState(false);
  const pendingRef = useRef(value);
  const capturingRef = useRef(false);
  const warningTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const field = useRef<HTMLInputElement>(null);
  // The window lost the keyboard or was hidden: the capture ends. The field keeps its focus
  // there and hears no blur, so the capture is ended here, and the focus dropped so that the
  // next click on the field captures again.
  const hotkeyPause = useHotkeyPause(() => {
    endCapture();
    field.current?.blur();
  });

  useEffect(() => () => clearTimeout(warningTimer.current), []);

  const endCapture = () => {
    hotkeyPause.stop();
    capturingRef.current = false;
    setCapturing(false);
  };

  const setPending = (next: string) => {
    pendingRef.current = next;
    setPendingState(next);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!capturingRef.current) return;
    event.preventDefault();
    if (event.key === 'Escape') {
      field.current?.blur();
      return;
    }
    const hotkey = hotkeyFromEvent(event);
    if (hotkey) setPending(hotkey);
  };

  const onKeyUp = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!capturingRef.current || event.key === 'Escape') return;
    const next = pendingRef.current;
    if (next !== '' && next !== value) {
      if (isRegistrableHotkey(next)) {
        onCommit(next);
      } else {
        setWarning(true);
        clearTimeout(warningTimer.current);
        warningTimer.current = setTimeout(() => setWarning(false), RESERVED_WARNING_MS);
      }
    }
    field.current?.blur();
  };

  return (
    <div>
      <div className="flex items-center gap-2">
        <span className="w-[98px] shrink-0 text-[13px]">{label}</span>
        <input
          ref={field}
          type="text"
          readOnly
          disabled={disabled}
          aria-label={`${label} shortcut`}
          placeholder="点击后按下快捷键"
          value={capturing ? pending : value}
          onFocus={() => {
            hotkeyPause.start();
            capturingRef.current = true;
            setCapturing(true);
            setPending(value);
          }}
          onBlur={endCapture}
          onKeyDown={onKeyDown}
          onKeyUp={onKeyUp}
          className={classNames(
            'min-w-0 flex-1 rounded-lg border border-black/10 bg-white px-3 py-1.5 font-mono text-[12px] outline-none disabled:opacity-50 dark:border-white/15 dark:bg-white/[0.04]',
            capturing && 'ring-2 ring-indigo-500/60',
          )}
        />
      </div>
      {capturing && <div className="mt-1 pl-[105px] text-[11px] text-indigo-500 dark:text-indigo-400">{RECORDING_HINT_TEXT}</div>}
      {warning && (
        <div role="alert" className="mt-1 pl-[105px] text-[11px] text-red-500">
          {RESERVED_WARNING_TEXT}
        </div>
      )}
    </div>
  );
}
