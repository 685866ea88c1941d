// Commands that need the native application state must not go out before start-up has put
// that state in place. Each page waits for it once; afterwards every caller passes at once.
import { connectionKey, invoke, listen, type Unlisten } from './ipc';

export const READY_WAIT_LIMIT_MS = 15_000;
export const READY_POLL_INTERVAL_MS = 50;
export const READY_TIMEOUT_MESSAGE = 'Timed out waiting for app:ready';

// The framework's text for a command whose state is not managed yet; any other failure of the
// probe counts as ready, so a refused probe never blocks the page.
const NOT_READY_TEXTS = ['state not managed', 'not managed for field'];

export function isNotReadyText(text: string): boolean {
  return NOT_READY_TEXTS.some((marker) => text.includes(marker));
}

/** One call of `app_is_ready`: true unless it failed with the not-ready text. */
export async function probeAppReady(): Promise<boolean> {
  try {
    await invoke('app_is_ready');
    return true;
  } catch (error) {
    return !isNotReadyText(String(error));
  }
}

// One wait per page (a page has one connection); a settled success is kept for its lifetime.
const readinessByConnection = new WeakMap<object, Promise<void>>();

/**
 * Resolves once the native application state exists. Shared by every caller on the page; a
 * failed wait is forgotten before its callers hear of it, so the next call starts afresh.
 */
export function waitForAppReady(): Promise<void> {
  const connection = connectionKey();
  const existing = readinessByConnection.get(connection);
  if (existing) return existing;
  const wait: Promise<void> = runWait().catch((error: unknown) => {
    if (readinessByConnection.get(connection) === wait) readinessByConnection.delete(connection);
    throw error;
  });
  readinessByConnection.set(connection, wait);
  return wait;
}

async function runWait(): Promise<void> {
  if (await probeAppReady()) return;

  await new Promise<void>((resolve, reject) => {
    let ended = false;
    let poller: ReturnType<typeof setInterval> | undefined;
    let unlisten: Unlisten | undefined;

    const end = (error?: unknown) => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      if (poller !== undefined) clearInterval(poller);
      unlisten?.();
      if (error === undefined) resolve();
      else reject(error);
    };

    const timer = setTimeout(() => end(new Error(READY_TIMEOUT_MESSAGE)), READY_WAIT_LIMIT_MS);

    listen('app:ready', () => end()).then(
      (stop) => {
        if (ended) {
          stop();
          return;
        }
        unlisten = stop;
        // The event may have fired between the first probe and the subscription: keep probing.
        poller = setInterval(() => {
          probeAppReady().then((ready) => {
            if (ready) end();
          });
        }, READY_POLL_INTERVAL_MS);
      },
      (error: unknown) => end(error),
    );
  });
}
