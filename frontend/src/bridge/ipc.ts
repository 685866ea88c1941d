// The one place that touches the object the native host injects into every page before any
// of the page's scripts run. Everything else in the front end goes through these functions,
// so tests can put a fake object in its place.

/** What the host injects as `window.__MURMO_IPC__`. */
export interface NativeBridge {
  /** Label of the window hosting this page. */
  readonly label: string;
  /** Calls a command with one argument object; rejects with the command's error text. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a handler for a native event (called with the event's payload); returns its id. */
  listen(event: string, handler: (payload: unknown) => void): number | Promise<number>;
  unlisten(id: number): void;
}

declare global {
  var __MURMO_IPC__: NativeBridge | undefined;
}

export type Unlisten = () => void;

function nativeBridge(): NativeBridge {
  const bridge = globalThis.__MURMO_IPC__;
  if (!bridge) throw new Error('native bridge unavailable');
  return bridge;
}

/**
 * Calls a command by name. The promise settles with the command's JSON result, or rejects
 * with exactly what the command failed with (its error text), neither wrapped nor translated.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return Promise.resolve(nativeBridge().invoke(cmd, args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Subscribes to a native event. Resolves with the function that ends the subscription
 * (calling it more than once is harmless).
 */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const bridge = nativeBridge();
  const id = await bridge.listen(event, handler as (payload: unknown) => void);
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    bridge.unlisten(id);
  };
}

/**
 * Subscription for a mounted view: returns the clean-up to call on unmount. When the view
 * goes before the subscription has been set up, the subscription is ended as soon as it is.
 */
export function subscribe<T = unknown>(
  event: string,
  handler: (payload: T) => void,
  onError: (error: unknown) => void = (error) => console.error(`[bridge] listen ${event} failed:`, error),
): Unlisten {
  let unmounted = false;
  const pending = listen<T>(event, (payload) => {
    if (!unmounted) handler(payload);
  });
  pending.then(
    (unlisten) => {
      if (unmounted) unlisten();
    },
    (error) => {
      if (!unmounted) onError(error);
    },
  );
  return () => {
    unmounted = true;
    pending.then((unlisten) => unlisten(), () => {});
  };
}

/**
 * Identity of this page's connection to the native side: state that belongs to the
 * connection (such as readiness) is kept per connection.
 */
export function connectionKey(): object {
  return globalThis.__MURMO_IPC__ ?? NO_BRIDGE;
}
const NO_BRIDGE = {};

/** Label of the window hosting this page; empty when the host gave none. */
export function windowLabel(): string {
  return globalThis.__MURMO_IPC__?.label ?? '';
}
