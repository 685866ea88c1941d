import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { FrontendHarness } from '../harness/browser';
import { distDir } from '../harness/server';

let harness: FrontendHarness;
before(async () => {
  harness = await FrontendHarness.start();
});
after(async () => {
  await harness?.stop();
});

describe('window routing', () => {
  it('shows the view of each window label, and the main window for any other', async () => {
    const table: Array<[string, string]> = [
      ['main', 'MainWindow'],
      ['floating', 'FloatingPanel'],
      ['chat', 'ChatWindow'],
      ['fallback', 'FallbackWindow'],
      ['settings', 'SettingsWindow'],
      ['feishu', 'FeishuWindow'],
      ['dictionary-toast', 'DictionaryToast'],
      ['somewhere-else', 'MainWindow'],
    ];
    // What the main window asks for as it starts.
    const handlers = {
      get_app_status: { value: { ready: true, checks: [] } },
      get_stt_models: { value: [] },
      auth_get_status: { value: null },
      auth_refresh_if_needed: { value: null },
    };
    for (const [label, view] of table) {
      const win = await harness.open({ label, handlers });
      const shown = await win.page.locator('#root [data-view]').getAttribute('data-view');
      assert.equal(shown, view, `label ${label}`);
      assert.equal(await win.page.locator('#root [data-view]').count(), 1);
      assert.deepEqual(win.console.filter((line) => /^(error|pageerror)/.test(line)), []);
      await win.context.close();
    }
  });
});

describe('theme before the first paint', () => {
  it('the page sets the dark class from local storage before its script and stylesheet load', async () => {
    const table: Array<[{ theme?: string | null; storageFails?: boolean }, boolean]> = [
      [{ theme: null }, true],
      [{ theme: 'light' }, false],
      [{ theme: 'Light' }, true],
      [{ theme: 'dark' }, true],
      [{ theme: 'light', storageFails: true }, true],
    ];
    for (const [storage, dark] of table) {
      // With the bundle and the stylesheet refused, only the page's inline script can act.
      const win = await harness.open({ ...storage, block: /\/assets\// });
      const classes = await win.page.evaluate(() => document.documentElement.className);
      assert.equal(classes.split(' ').includes('dark'), dark, JSON.stringify(storage));
      assert.equal(await win.page.locator('#root').innerHTML(), '', 'the bundle did not run');
      await win.context.close();
    }
  });

  it('the stored theme paints the page, and the theme stays after the bundle ran', async () => {
    for (const [theme, background] of [
      ['light', 'rgb(255, 255, 255)'],
      [null, 'rgb(15, 15, 19)'],
    ] as const) {
      const win = await harness.open({ theme });
      const view = win.page.locator('[data-view="MainWindow"]');
      assert.equal(await view.evaluate((el) => getComputedStyle(el).backgroundColor), background);
      assert.equal(await win.page.evaluate(() => document.documentElement.classList.contains('dark')), theme !== 'light');
      await win.context.close();
    }
  });
});

describe('page and stylesheet', () => {
  it('has a 14 px root, transparent full-window root elements, and loads the page, one stylesheet and scripts', async () => {
    const requested: string[] = [];
    const win = await harness.open({ label: 'floating' });
    win.page.on('request', (request) => requested.push(new URL(request.url()).pathname));
    const pageFiles = () => requested.filter((p) => p !== '/favicon.ico');
    await win.page.reload();
    await win.page.locator('[data-view]').waitFor();
    const facts = await win.page.evaluate(() => {
      const style = (el: Element) => getComputedStyle(el);
      const root = document.getElementById('root')!;
      return {
        rootFont: style(document.documentElement).fontSize,
        bodyFont: style(document.body).fontSize,
        lineHeight: style(document.body).lineHeight,
        backgrounds: [document.documentElement, document.body, root].map((el) => style(el).backgroundColor),
        overflow: [document.documentElement, document.body, root].map((el) => style(el).overflow),
        margins: [document.body].map((el) => style(el).margin),
        rootSize: [root.clientWidth, root.clientHeight],
        lang: document.documentElement.lang,
        title: document.title,
      };
    });
    assert.deepEqual(facts, {
      rootFont: '14px',
      bodyFont: '14px',
      lineHeight: '21px',
      backgrounds: ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)'],
      overflow: ['hidden', 'hidden', 'hidden'],
      margins: ['0px'],
      rootSize: [900, 640],
      lang: 'en',
      title: 'murmo',
    });
    const assets = pageFiles().filter((p) => p.startsWith('/assets/'));
    assert.deepEqual(
      pageFiles().filter((p) => !p.startsWith('/assets/')),
      ['/index.html'],
      requested.join(', '),
    );
    assert.deepEqual(
      assets.filter((p) => p.endsWith('.css')).map((p) => /^\/assets\/index-[\w-]{8}\.css$/.test(p)),
      [true],
      requested.join(', '),
    );
    assert.ok(assets.some((p) => /^\/assets\/index-[\w-]{8}\.js$/.test(p)), requested.join(', '));
    assert.ok(assets.every((p) => /\.(js|css)$/.test(p)), requested.join(', '));
    await win.context.close();
  });
});

describe('first commands', () => {
  it('leave in the task that puts the view on the page, before it is styled, laid out or painted', async () => {
    for (const label of ['main', 'settings']) {
      const win = await harness.open({ label });
      // A mutation observer hears of the view at the end of the task that inserted it; a view
      // whose effects wait for a later task has made no call by then.
      await win.page.addInitScript(() => {
        new MutationObserver((_, observer) => {
          if (!document.querySelector('[data-view]')) return;
          observer.disconnect();
          (window as any).callsWhenViewAppeared = (window as any).__fake.calls.map((call: { cmd: string }) => call.cmd);
        }).observe(document, { childList: true, subtree: true });
      });
      await win.page.reload();
      await win.page.locator('[data-view]').waitFor();
      const calls: string[] = await win.page.evaluate(() => (window as any).callsWhenViewAppeared);
      assert.equal(calls[0], 'app_is_ready', `label ${label}: ${calls.join(', ')}`);
      await win.context.close();
    }
  });
});

describe('code of each window', () => {
  it("a window's page loads its own view and what that view uses, and nothing of the others", async () => {
    // Told apart by texts the build keeps as they are: each view's data-view name, a class name
    // of the terminal widget and a token name of the Markdown renderer's GFM extension.
    const VIEW_NAME = /"data-view":\s*[`"'](\w+)[`"']/g;
    const TERMINAL = 'xterm-helper-textarea';
    const MARKDOWN = 'gfmFootnoteDefinition';
    const handlers = {
      get_app_status: { value: { ready: true, checks: [] } },
      get_stt_models: { value: [] },
      auth_get_status: { value: null },
      auth_refresh_if_needed: { value: null },
    };
    // The main window shows the settings in a dialog of its own, made of the settings view.
    const table: Array<[string, string[], boolean]> = [
      ['main', ['MainWindow', 'SettingsWindow'], false],
      ['settings', ['SettingsWindow'], false],
      ['floating', ['FloatingPanel'], false],
      ['chat', ['ChatWindow'], false],
      ['fallback', ['FallbackWindow'], false],
      ['dictionary-toast', ['DictionaryToast'], false],
      ['feishu', ['FeishuWindow'], true],
    ];
    for (const [label, views, feishuLibraries] of table) {
      const win = await harness.open({ label, handlers });
      const scripts = new Set<string>();
      win.page.on('request', (request) => {
        const { pathname } = new URL(request.url());
        if (pathname.endsWith('.js')) scripts.add(pathname);
      });
      await win.page.reload();
      await win.page.locator('[data-view]').waitFor();
      const code = [...scripts].map((script) => readFileSync(path.join(distDir(), script), 'utf8')).join('\n');
      const loaded = [...new Set([...code.matchAll(VIEW_NAME)].map((match) => match[1]))].sort();
      assert.deepEqual(loaded, [...views].sort(), `label ${label}`);
      assert.equal(code.includes(TERMINAL), feishuLibraries, `terminal widget in ${label}`);
      assert.equal(code.includes(MARKDOWN), feishuLibraries, `Markdown renderer in ${label}`);
      await win.context.close();
    }
  });
});

describe('keyboard rule', () => {
  it('Alt+Space types nothing in any field of any window, while the page still sees the key', async () => {
    for (const label of ['main', 'chat']) {
      const win = await harness.open({ label });
      const page = win.page;
      await page.locator('[data-view]').waitFor();
      // The guard is installed once the root view has mounted.
      await page.waitForFunction(() => {
        const probe = new KeyboardEvent('keydown', { code: 'Space', key: ' ', altKey: true, cancelable: true });
        window.dispatchEvent(probe);
        return probe.defaultPrevented;
      });
      await page.evaluate(() => {
        const field = document.createElement('textarea');
        field.id = 'field';
        document.body.appendChild(field);
        (window as any).seen = [];
        field.addEventListener('keydown', (event) => {
          if (/^(Alt|Shift)(Left|Right)$/.test(event.code)) return;
          (window as any).seen.push(`${event.altKey ? 'Alt+' : ''}${event.code}:${event.defaultPrevented}`);
        });
        field.focus();
      });
      await page.keyboard.press('Alt+Space');
      await page.keyboard.press('Shift+Space');
      await page.keyboard.press('Alt+KeyA');
      const [value, seen] = await page.evaluate(() => [
        (document.getElementById('field') as HTMLTextAreaElement).value,
        (window as any).seen,
      ]);
      assert.equal(value, ' ', `label ${label}: only Shift+Space typed a space`);
      assert.deepEqual(seen, ['Alt+Space:true', 'Space:false', 'Alt+KeyA:false']);
      await win.context.close();
    }
  });
});
