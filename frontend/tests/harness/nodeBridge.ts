// Installs the fake bridge in node, for tests of bridge and store code without a browser.
import { readFileSync } from 'node:fs';
import { runInThisContext } from 'node:vm';
import type { FakeBridge, FakeOptions } from './fakeTypes';

const source = readFileSync(new URL('./fakeBridge.js', import.meta.url), 'utf8');
runInThisContext(source, { filename: 'fakeBridge.js' });

export function installFakeBridge(options: FakeOptions = {}): FakeBridge {
  return (globalThis as unknown as { installFakeBridge: (o: FakeOptions) => FakeBridge }).installFakeBridge(options);
}

/** Lets pending promise callbacks run (the fake answers asynchronously). */
export async function settleMicrotasks(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((resolve) => setImmediate(resolve));
}
