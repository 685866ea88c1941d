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

/** Whether the user can type into this page now: its window is shown and has the keyboard. */
function windowHasKeyboard(): boolean {
  return document.visibilityState !== 'hidden' && document.hasFocus();
}

/**
 * The pause of the global hotkeys for one recorder. While the hotkeys are registered their key
 * grabs take any registered combination away from the page, which then sees only the
 * modifiers, while the hotkey starts a session. The recorder starts the pause when it starts
 * recording and stops it when the recording ends; it also ends when the recorder goes away.
 *
 * The pause also ends when the window loses the keyboard or is hidden or minimised, and then
 * `onWindowLeft` is called so the recorder ends its recording: the user types elsewhere and
 * needs the hotkeys. The field's own blur cannot be relied on for that: the web view keeps the
 * field focused when its window loses the keyboard and sends the field no blur, so the page
 * watches the window's blur, the page being hidden, and at each renewal whether it still has
 * the keyboard.
 */
export function useHotkeyPause(onWindowLeft: () => void): HotkeyPause {
  const leftRef = useRef(onWindowLeft);
  leftRef.current = onWindowLeft;
  const slot = useRef<HotkeyPause | null>(null);
  if (slot.current === null) {
    let renewal: ReturnType<typeof setInterval> | undefined;
    const ask = () => {
      suspendHotkeys().catch((error: unknown) => console.warn('[hotkey] could not pause the global hotkeys:', error));
    };
    const leave = () => {
      pause.stop();
      leftRef.current();
    };
    const renew = () => {
      if (windowHasKeyboard()) ask();
      else leave();
    };
    // The window's own blur, not a field's: the recorder follows its field's focus itself.
    const onWindowBlur = (event: Event) => {
      if (event.target === window) leave();
    };
    const onVisibilityChange = () => {
      if (document.visibilityState === 'hidden') leave();
    };
    const pause: HotkeyPause = {
      start() {
        if (renewal !== undefined) return;
        // The first request is not held back on the page's view of its focus: a click that
        // focuses the window may reach the page before the window's focus does. The native
        // side checks the window itself.
        ask();
        renewal = setInterval(renew, HOTKEY_PAUSE_RENEW_MS);
        window.addEventListener('blur', onWindowBlur);
        document.addEventListener('visibilitychange', onVisibilityChange);
      },
      stop() {
        if (renewal === undefined) return;
        clearInterval(renewal);
        renewal = undefined;
        window.removeEventListener('blur', onWindowBlur);
        document.removeEventListener('visibilitychange', onVisibilityChange);
        resumeHotkeys().catch((error: unknown) => console.warn('[hotkey] could not resume the global hotkeys:', error));
      },
    };
    slot.current = pause;
  }
  const current = slot.current;
  useEffect(() => () => current.stop(), [current]);
  return current;
}
