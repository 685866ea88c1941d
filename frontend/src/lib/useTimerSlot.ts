import { useEffect, useRef } from 'react';

export interface TimerSlot {
  /** Runs `run` after `ms`, replacing the timer started before: a late timer never undoes a newer value. */
  start(ms: number, run: () => void): void;
  cancel(): void;
}

/** One timer of a view, cancelled when the view goes away. */
export function useTimerSlot(): TimerSlot {
  const slot = useRef<TimerSlot | null>(null);
  if (slot.current === null) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    slot.current = {
      start(ms, run) {
        clearTimeout(timer);
        timer = setTimeout(() => {
          timer = undefined;
          run();
        }, ms);
      },
      cancel() {
        clearTimeout(timer);
        timer = undefined;
      },
    };
  }
  const current = slot.current;
  useEffect(() => () => current.cancel(), [current]);
  return current;
}
