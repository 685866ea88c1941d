// Waiting for the page from the test's side. Playwright's own waiting helpers run on the
// page's timers, which stand still while a test holds the page's clock.
import path from 'node:path';
import type { AppWindow } from './browser';
import { distDir } from './server';
import type { FakeCall } from './fakeTypes';

// Test files run side by side, each with its own browser: on a loaded machine a page may take
// seconds to answer. A passing wait returns as soon as its condition holds.
export const REAL_TIMEOUT_MS = 90_000;
const POLL_MS = 10;

/** Resolves with the first truthy value of `probe`, polled in real time. */
export async function until<T>(probe: () => Promise<T> | T, what = 'condition', timeoutMs = REAL_TIMEOUT_MS): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

export async function callsOf(win: AppWindow, cmd: string): Promise<FakeCall[]> {
  return (await win.calls()).filter((call) => call.cmd === cmd);
}

/** Waits until `cmd` has been called at least `count` times; resolves with those calls. */
export async function waitForCalls(win: AppWindow, cmd: string, count = 1): Promise<FakeCall[]> {
  return until<FakeCall[] | null>(async () => {
    const calls = await callsOf(win, cmd);
    return calls.length >= count ? calls : null;
  }, `${count} call(s) of ${cmd}`) as Promise<FakeCall[]>;
}

/** Lets the page's pending promise callbacks and real-time work run without moving its clock. */
export async function settlePage(win: AppWindow, rounds = 3): Promise<void> {
  for (let i = 0; i < rounds; i++) await win.page.evaluate(() => new Promise<void>((resolve) => queueMicrotask(resolve)));
}

/** Text of the page's root, for checking what the user sees. */
export function rootText(win: AppWindow): Promise<string> {
  return win.page.locator('#root').innerText();
}

/** Where the views' screenshots go (looked at by eye): beside the build under test. */
export function screenshotDir(): string {
  if (process.env.MURMO_SCREENSHOT_DIR) return process.env.MURMO_SCREENSHOT_DIR;
  return path.join(path.dirname(distDir()), 'frontend-screenshots');
}

/**
 * Moves the page's clock by `ms` in small steps. Between steps the page runs its real-time
 * work (rendering after a timer fired, for one), so an animation started by a timer gets the
 * animation frames of the remaining time.
 */
export async function tick(win: AppWindow, ms: number, step = 20): Promise<void> {
  // Long waits jump ahead first; the last stretch (longer than any fade) goes in steps.
  const stepped = Math.min(ms, 400);
  if (ms > stepped) {
    await win.page.clock.runFor(ms - stepped);
    await settlePage(win);
  }
  for (let done = 0; done < stepped; done += step) await win.page.clock.runFor(Math.min(step, stepped - done));
}
