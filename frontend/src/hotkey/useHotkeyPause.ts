import { useEffect, useRef } from 'react';
import { resumeHotkeys, suspendHotkeys } from '../bridge/commands';

/**
 * How often a recording renews the pause. The native side ends a pause that is not renewed
 * within five seconds, so a page that dies while recording cannot keep the hotkeys off.
 */
export const HOTKEY_PAUSE_RENEW_MS = 1500;

export interface HotkeyPause {
  /** Turns this program's global hotkeys off until stop(); renews the pause meanwhile. */
  start(): void;
  stop(): void;
}

/**
 * The pause of the global hotkeys for one recorder. While the hotkeys are registered their key
 * grabs take any registered combination away from the page, which then sees only the
 * modifiers, while the hotkey starts a session. The recorder starts the pause when it starts
 * recording and stops it when the recording ends; it also ends when the recorder goes away.
 */
export function useHotkeyPause(): HotkeyPause {
  const slot = useRef<HotkeyPause | null>(null);
  if (slot.current === null) {
    let renewal: ReturnType<typeof setInterval> | undefined;
    const ask = () => {
      suspendHotkeys().catch((error: unknown) => console.warn('[hotkey] could not pause the global hotkeys:', error));
    };
    slot.current = {
      start() {
        if (renewal !== undefined) return;
        ask();
        renewal = setInterval(ask, HOTKEY_PAUSE_RENEW_MS);
      },
      stop() {
        if (renewal === undefined) return;
        clearInterval(renewal);
        renewal = undefined;
        resumeHotkeys().catch((error: unknown) => console.warn('[hotkey] could not resume the global hotkeys:', error));
      },
    };
  }
  const current = slot.current;
  useEffect(() => () => current.stop(), [current]);
  return current;
}
