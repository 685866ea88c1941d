// The shell's output on its way into the terminal widget. The widget pays for every write it
// is handed and may redraw the screen after each, so a flood of small pieces spends most of
// its time redrawing rather than reading. Output that arrives soon after a write waits for
// the next frame and goes in with everything else that came meanwhile; a piece that arrives
// when all is quiet (the echo of a keystroke) goes in at once.

/** What the batch waits on; each function answers how to cancel what it scheduled. */
export interface BatchClock {
  frame(callback: () => void): () => void;
  timer(callback: () => void, ms: number): () => void;
}

export const browserClock: BatchClock = {
  frame(callback) {
    const id = requestAnimationFrame(() => callback());
    return () => cancelAnimationFrame(id);
  },
  timer(callback, ms) {
    const id = setTimeout(callback, ms);
    return () => clearTimeout(id);
  },
};

// A window that is not shown gets no frames: the timer hands the output over anyway (a
// program may be waiting for the widget's answer to a query), and so does a batch that
// has grown this large.
export const BACKSTOP_MS = 100;
export const MAX_PENDING_BYTES = 1 << 20;
// The widget reads each write whole before it looks at the clock again, so one write stays
// small enough to keep the page answering (a key, a command's reply) while it works.
export const MAX_WRITE_BYTES = 32 * 1024;

export interface OutputBatch {
  push(bytes: ArrayLike<number>): void;
  /** Drops what has not been written yet and schedules nothing more (the widget is gone). */
  dispose(): void;
}

export function createOutputBatch(write: (bytes: Uint8Array) => void, clock: BatchClock = browserClock): OutputBatch {
  let pending: ArrayLike<number>[] = [];
  let pendingBytes = 0;
  // Set from a write until the next frame: output arriving meanwhile waits for that frame.
  let cancelTick: (() => void) | null = null;
  let disposed = false;

  const flush = () => {
    if (pending.length === 0) return;
    const joined = new Uint8Array(pendingBytes);
    let offset = 0;
    for (const piece of pending) {
      joined.set(piece, offset);
      offset += piece.length;
    }
    pending = [];
    pendingBytes = 0;
    for (let start = 0; start < joined.length; start += MAX_WRITE_BYTES) {
      write(joined.subarray(start, start + MAX_WRITE_BYTES));
    }
  };

  const schedule = () => {
    let cancelFrame = () => {};
    let cancelTimer = () => {};
    const tick = () => {
      cancelFrame();
      cancelTimer();
      cancelTick = null;
      if (disposed || pending.length === 0) return;
      flush();
      schedule();
    };
    cancelFrame = clock.frame(tick);
    cancelTimer = clock.timer(tick, BACKSTOP_MS);
    cancelTick = () => {
      cancelFrame();
      cancelTimer();
    };
  };

  return {
    push(bytes) {
      if (disposed || bytes.length === 0) return;
      pending.push(bytes);
      pendingBytes += bytes.length;
      if (cancelTick === null) {
        flush();
        schedule();
      } else if (pendingBytes >= MAX_PENDING_BYTES) {
        flush();
      }
    },
    dispose() {
      disposed = true;
      cancelTick?.();
      cancelTick = null;
      pending = [];
      pendingBytes = 0;
    },
  };
}
