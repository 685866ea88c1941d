import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import type { HandlerSpec } from '../harness/fakeTypes';
import { buildMountPage } from '../harness/mountBuild';
import { callsOf, settlePage, until, waitForCalls } from '../harness/wait';

let harness: FrontendHarness;
before(async () => {
  harness = await FrontendHarness.start(await buildMountPage());
});
after(async () => {
  await harness?.stop();
});

const TERMINAL_COMMANDS = ['terminal_spawn', 'terminal_resize', 'terminal_write', 'terminal_kill'];

async function openTerminal(
  handlers: Record<string, HandlerSpec> = {},
  viewport = { width: 640, height: 360 },
): Promise<AppWindow> {
  const win = await harness.open({
    viewport,
    path: '/index.html?component=terminal',
    handlers: {
      terminal_spawn: { value: null },
      terminal_resize: { value: null },
      terminal_write: { value: null },
      terminal_kill: { value: null },
      ...handlers,
    },
  });
  await win.page.locator('.xterm-rows').waitFor();
  return win;
}

const terminalCalls = async (win: AppWindow) =>
  (await win.calls()).filter((call) => TERMINAL_COMMANDS.includes(call.cmd)).map((call) => ({ cmd: call.cmd, args: call.args }));
const writes = async (win: AppWindow) => (await callsOf(win, 'terminal_write')).map((call) => call.args.data as number[]);
const rowsText = (win: AppWindow) => win.page.locator('.xterm-rows').innerText();
const shownRows = (win: AppWindow) => win.page.locator('.xterm-rows > div').count();
const bytes = (text: string) => Array.from(new TextEncoder().encode(text));
const setShown = (win: AppWindow, shown: boolean) => win.page.evaluate((value) => (globalThis as any).__mount.setTerminalShown(value), shown);

/** Replaces the page's clipboard with one that records what is written and serves `text`. */
async function stubClipboard(win: AppWindow, text: string): Promise<void> {
  await win.page.evaluate((served) => {
    const written: string[] = [];
    (globalThis as any).__clipboardWrites = written;
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: {
        writeText: async (value: string) => void written.push(value),
        readText: async () => served,
      },
    });
  }, text);
}

async function focusTerminal(win: AppWindow): Promise<void> {
  await win.page.locator('.xterm').click();
  await win.page.locator('.xterm-helper-textarea').evaluate((el) => (el as HTMLElement).focus());
}

describe('terminal view: the shell', () => {
  it('spawns on the first frame, then gives the shell the fitted size', async () => {
    const win = await openTerminal();
    await waitForCalls(win, 'terminal_resize');
    const calls = await terminalCalls(win);
    assert.deepEqual(
      calls.map((call) => call.cmd),
      ['terminal_spawn', 'terminal_resize'],
    );
    const { cols, rows } = calls[1].args as { cols: number; rows: number };
    assert.equal(rows, await shownRows(win));
    // 640 px at 13 px monospace holds far more than the pseudo-terminal's starting 80 columns
    // would suggest is wrong, and far fewer than 200.
    assert.ok(cols > 40 && cols < 120, `cols ${cols}`);
    assert.equal(await win.page.evaluate(() => (globalThis as any).__fake.listenerCount('terminal:data')), 1);

    // A bigger window, a bigger shell.
    await win.page.setViewportSize({ width: 900, height: 500 });
    const resizes = await waitForCalls(win, 'terminal_resize', 2);
    const bigger = resizes.at(-1)!.args as { cols: number; rows: number };
    assert.ok(bigger.cols > cols && bigger.rows > rows, JSON.stringify(bigger));
    await until(async () => (await shownRows(win)) === bigger.rows, 'rows follow the resize');
    await win.context.close();
  });

  it('a shell that cannot start leaves an inert terminal and asks for no size', async () => {
    const win = await openTerminal({ terminal_spawn: { reject: 'failed to openpty: out of ptys' } });
    await waitForCalls(win, 'terminal_spawn');
    await win.page.setViewportSize({ width: 700, height: 420 });
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.deepEqual(await callsOf(win, 'terminal_resize'), []);
    assert.ok(!win.console.some((line) => line.startsWith('error')), win.console.join('\n'));
    await win.context.close();
  });

  it('prints what the shell wrote, joining a character split between two pieces', async () => {
    const win = await openTerminal();
    await waitForCalls(win, 'terminal_resize');
    await win.emit('terminal:data', bytes('murmo '));
    await win.emit('terminal:data', [228, 184]);
    await win.emit('terminal:data', [173]);
    await win.emit('terminal:data', bytes('\nline two'));
    await until(async () => (await rowsText(win)).includes('line two'), 'output');
    const lines = (await rowsText(win)).split('\n');
    assert.equal(lines[0].trimEnd(), 'murmo 中');
    // A bare line feed returns to the first column.
    assert.equal(lines[1].trimEnd(), 'line two');
    await win.context.close();
  });
});

describe('terminal view: input', () => {
  it('sends typed text as UTF-8, one write per piece', async () => {
    const win = await openTerminal();
    await waitForCalls(win, 'terminal_resize');
    await focusTerminal(win);
    await win.page.keyboard.insertText('中');
    await win.page.keyboard.press('Enter');
    await waitForCalls(win, 'terminal_write', 2);
    assert.deepEqual(await writes(win), [[228, 184, 173], [13]]);
    await win.context.close();
  });

  it('sends mouse reports byte for byte', async () => {
    const win = await openTerminal({}, { width: 1200, height: 300 });
    await waitForCalls(win, 'terminal_resize');
    const { cols } = (await callsOf(win, 'terminal_resize'))[0].args as { cols: number };
    assert.ok(cols > 110, `cols ${cols}`);
    // Mouse reports in the classic encoding: one byte per coordinate, 32 + the 1-based column.
    await win.emit('terminal:data', bytes('\x1b[?1000h'));
    await settlePage(win);
    const screen = await win.page.locator('.xterm-screen').boundingBox();
    const cellWidth = screen!.width / cols;
    await win.page.mouse.click(screen!.x + cellWidth * 104.5, screen!.y + 5);
    await until(async () => (await writes(win)).length >= 2, 'press and release');
    const [press, release] = await writes(win);
    // Column 105 is the byte 137: sent as it is, not as its two-byte UTF-8 form.
    assert.deepEqual(press, [27, 91, 77, 32, 137, 33]);
    assert.deepEqual(release, [27, 91, 77, 35, 137, 33]);
    await win.context.close();
  });

  it('Ctrl+C copies a selection instead of interrupting; without one it interrupts', async () => {
    const win = await openTerminal();
    await waitForCalls(win, 'terminal_resize');
    await stubClipboard(win, '');
    await win.emit('terminal:data', bytes('copy-me please'));
    await until(async () => (await rowsText(win)).includes('copy-me'), 'output');
    await focusTerminal(win);

    await win.page.keyboard.press('Control+c');
    await waitForCalls(win, 'terminal_write');
    assert.deepEqual(await writes(win), [[3]]);

    await win.page.locator('.xterm-screen').dblclick({ position: { x: 30, y: 8 } });
    await win.page.keyboard.press('Control+c');
    const copied = await until(() => win.page.evaluate(() => (globalThis as any).__clipboardWrites[0]), 'copy');
    assert.equal(copied, 'copy-me');
    assert.deepEqual(await writes(win), [[3]]);
    await win.context.close();
  });

  it('Ctrl+V pastes once, bracketed when the shell asked for it', async () => {
    const win = await openTerminal();
    await waitForCalls(win, 'terminal_resize');
    await win.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await focusTerminal(win);
    // The browser's own clipboard holds the text too, so a paste the browser made itself
    // would show up as a second write. Whether the key was left to the browser shows in the
    // keydown once it has passed the widget.
    await win.page.evaluate(() => {
      navigator.clipboard.writeText('ls -l\necho 中');
      const seen: boolean[] = [];
      (globalThis as any).__pasteKeyPrevented = seen;
      window.addEventListener('keydown', (event) => {
        if (event.key === 'v') seen.push(event.defaultPrevented);
      });
    });

    await win.page.keyboard.press('Control+v');
    await waitForCalls(win, 'terminal_write');
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.deepEqual(await writes(win), [bytes('ls -l\recho 中')]);
    assert.deepEqual(await win.page.evaluate(() => (globalThis as any).__pasteKeyPrevented), [true]);

    await win.emit('terminal:data', bytes('\x1b[?2004h'));
    await settlePage(win);
    await win.page.keyboard.press('Control+v');
    await waitForCalls(win, 'terminal_write', 2);
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.deepEqual((await writes(win)).slice(1), [bytes('\x1b[200~ls -l\recho 中\x1b[201~')]);
    await win.context.close();
  });
});

describe('terminal view: going away', () => {
  it('unsubscribes before it kills the shell, and never resizes after', async () => {
    const win = await openTerminal();
    await waitForCalls(win, 'terminal_resize');
    await win.page.evaluate(() => {
      const fake = (globalThis as any).__fake;
      fake.handlers.terminal_kill = () => {
        (globalThis as any).__listenersAtKill = fake.listenerCount('terminal:data');
        return null;
      };
    });
    await setShown(win, false);
    await waitForCalls(win, 'terminal_kill');
    assert.equal(await win.page.evaluate(() => (globalThis as any).__listenersAtKill), 0);
    await win.page.setViewportSize({ width: 800, height: 500 });
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.deepEqual(
      (await terminalCalls(win)).map((call) => call.cmd),
      ['terminal_spawn', 'terminal_resize', 'terminal_kill'],
    );
    await win.context.close();
  });

  it('a view shown right after another waits for the old shell to be killed before it spawns', async () => {
    const win = await openTerminal({ terminal_kill: { defer: true } });
    await waitForCalls(win, 'terminal_resize');
    await setShown(win, false);
    await setShown(win, true);
    await waitForCalls(win, 'terminal_kill');
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal((await callsOf(win, 'terminal_spawn')).length, 1, 'no spawn while the kill is unanswered');

    await win.page.evaluate(() => {
      const fake = (globalThis as any).__fake;
      fake.settle(fake.pending()[0], { value: null });
    });
    await waitForCalls(win, 'terminal_resize', 2);
    assert.deepEqual(
      (await terminalCalls(win)).map((call) => call.cmd),
      ['terminal_spawn', 'terminal_resize', 'terminal_kill', 'terminal_spawn', 'terminal_resize'],
    );
    await win.context.close();
  });
});
