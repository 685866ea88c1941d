// Opens the built front end in Debian's Chromium (headless) against the fake bridge. One
// browser per test file; every window gets a browsing context of its own, like a fresh profile.
import { readFileSync } from 'node:fs';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { serveDist, type StaticServer } from './server';
import type { FakeCall, FakeOptions } from './fakeTypes';
import { REAL_TIMEOUT_MS } from './wait';

const CHROMIUM = process.env.MURMO_CHROMIUM ?? '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // The microphone test of the first run: a built-in fake input that plays a tone, allowed
  // without asking.
  '--use-fake-device-for-media-stream',
  '--use-fake-ui-for-media-stream',
];

const fakeSource = readFileSync(new URL('./fakeBridge.js', import.meta.url), 'utf8');

export interface OpenOptions extends FakeOptions {
  /** Installs Playwright's clock, paused, before the page loads: tests move time themselves. */
  clock?: boolean;
  /** Requests to refuse (for instance the bundle, to look at the page before it runs). */
  block?: RegExp;
  viewport?: { width: number; height: number };
  /** Page to open, with its query (default "/index.html"). */
  path?: string;
}

export interface AppWindow {
  page: Page;
  context: BrowserContext;
  /** Console lines of the page, "type: text". */
  console: string[];
  calls(): Promise<FakeCall[]>;
  emit(event: string, payload?: unknown): Promise<void>;
}

export class FrontendHarness {
  private constructor(
    readonly browser: Browser,
    readonly server: StaticServer,
  ) {}

  /** Serves the built page, or the build in `root` (such as the component mount page). */
  static async start(root?: string, extraFlags: string[] = []): Promise<FrontendHarness> {
    const server = await serveDist(root);
    // Playwright gives the browser a fresh temporary profile (user-data-dir) of its own.
    const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_FLAGS, ...extraFlags] });
    return new FrontendHarness(browser, server);
  }

  /** The configuration the fake native side starts from, read from a throwaway page. */
  async nativeDefaults(): Promise<any> {
    const probe = await this.open({ label: 'fallback' });
    try {
      return await probe.page.evaluate(() => (globalThis as any).__fakeNativeDefaultConfig);
    } finally {
      await probe.context.close();
    }
  }

  async open(options: OpenOptions = {}): Promise<AppWindow> {
    const { clock, block, viewport, path = '/index.html', ...fakeOptions } = options;
    const context = await this.browser.newContext({
      viewport: viewport ?? { width: 900, height: 640 },
      locale: 'zh-CN',
      timezoneId: 'Asia/Shanghai',
      reducedMotion: 'reduce',
    });
    // Playwright's own waits (locators, actions) get the same bound as the harness's.
    context.setDefaultTimeout(REAL_TIMEOUT_MS);
    const page = await context.newPage();
    const lines: string[] = [];
    page.on('console', (message) => lines.push(`${message.type()}: ${message.text()}`));
    page.on('pageerror', (error) => lines.push(`pageerror: ${error.message}`));
    if (clock) {
      // The clock stands still until the test moves it, so timings are exact.
      // It is installed a minute early: pausing it cannot go back in time, and a loaded
      // machine may take more than a moment between the two steps.
      const paused = new Date('2026-03-14T09:00:00+08:00');
      await page.clock.install({ time: new Date(paused.getTime() - 60_000) });
      await page.clock.pauseAt(paused);
      // Without Web Animations the animation library runs its animations on animation frames,
      // which follow this clock; the browser's own animation timeline would not.
      await page.addInitScript({ content: 'delete Element.prototype.animate;' });
    }
    // tsx keeps function names with a helper that the page lacks; callbacks handed to
    // page.evaluate may refer to it.
    await page.addInitScript({ content: 'globalThis.__name = (fn) => fn;' });
    await page.addInitScript({ content: `${fakeSource}\ninstallFakeBridge(${JSON.stringify(fakeOptions)});` });
    // Chromium asks for a favicon the page never names.
    await page.route('**/favicon.ico', (route) => route.fulfill({ status: 204 }));
    if (block) await page.route(block, (route) => route.abort());
    await page.goto(`${this.server.url}${path}`);
    return {
      page,
      context,
      console: lines,
      calls: () => page.evaluate(() => (globalThis as any).__fake.calls),
      emit: (event, payload) =>
        page.evaluate(([e, p]) => (globalThis as any).__fake.emit(e, p), [event, payload] as const),
    };
  }

  async stop(): Promise<void> {
    await this.browser.close();
    await this.server.close();
  }
}
