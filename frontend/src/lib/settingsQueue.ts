// The one queue of settings writes of a page. A settings update replaces whole sections and
// whole lists, so two writes in flight at once could each be built from what the other is
// about to change; queued, every write starts after the previous one has been answered.

export interface SerialQueue {
  /** Runs `task` after every task queued before it has ended (whether it failed or not). */
  run<T>(task: () => Promise<T>): Promise<T>;
}

export function createSerialQueue(): SerialQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    run<T>(task: () => Promise<T>): Promise<T> {
      const result = tail.then(task);
      tail = result.catch(() => {});
      return result;
    },
  };
}

export const settingsQueue: SerialQueue = createSerialQueue();
