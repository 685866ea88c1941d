// Types of the fake bridge (fakeBridge.js), for tests written in TypeScript.

export type HandlerSpec =
  | { value: unknown }
  | { reject: unknown }
  | { defer: true }
  | { delay: number }
  | { sequence: HandlerSpec[] }
  | ((args: Record<string, unknown>, callIndex: number) => unknown);

export interface FakeOptions {
  label?: string;
  config?: unknown;
  handlers?: Record<string, HandlerSpec>;
  monitor?: { width?: number; height?: number; scale?: number };
  /** Seeds local storage "murmo-theme" once per browsing context; null removes the entry. */
  theme?: string | null;
  storageFails?: boolean;
}

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
  t: number;
}

export interface FakeBridge {
  label: string;
  config: any;
  handlers: Record<string, HandlerSpec>;
  calls: FakeCall[];
  windowOps: FakeCall[];
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  settle(callIndex: number, outcome: { value: unknown } | { error: unknown }): void;
  pending(): number[];
  callsOf(cmd: string): FakeCall[];
}
