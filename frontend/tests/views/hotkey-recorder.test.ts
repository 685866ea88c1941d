import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FrontendHarness, type AppWindow } from '../harness/browser';
import { buildMountPage } from '../harness/mountBuild';
import { callsOf, tick, until } from '../harness/wait';
import { HOTKEY_PAUSE_RENEW_MS } from '../../src/hotkey/useHotkeyPause';

let harness: FrontendHarness;
before(async () => {
  harness = await FrontendHarness.start(await buildMountPage());
});
after(async () => {
  await harness?.stop();
});

interface RecorderProps {
  shortcut?: string;
  optional?: boolean;
}

async function openRecorder(props: RecorderProps = { shortcut: 'Alt+Period' }): Promise<AppWindow> {
  const win = await harness.open({
    clock: true,
    viewport: { width: 480, height: 200 },
    path: `/index.html?props=${encodeURIComponent(JSON.stringify(props))}`,
  });
  await field(win).waitFor();
  return win;
}

const field = (win: AppWindow) => win.page.getByRole('textbox');
const commits = (win: AppWindow): Promise<string[]> => win.page.evaluate(() => (globalThis as any).__mount.commits);
const value = (win: AppWindow) => field(win).inputValue();
const focused = (win: AppWindow) => field(win).evaluate((el) => el === document.activeElement);
const RESERVED = '此快捷键已被系统保留，请使用其他组合键';
const UNUSABLE = '此按键无法用作快捷键，请换一个按键';
/** The warning text when it is visible, else null. */
const warningShown = (win: AppWindow) =>
  win.page
    .locator('[role="alert"]')
    .evaluate((el) => (getComputedStyle(el).visibility === 'visible' ? el.textContent : null));

/** Focuses the field, plays the key steps ("down:X" / "up:X") and returns what was committed. */
async function record(win: AppWindow, steps: string[]): Promise<string[]> {
  await field(win).focus();
  for (const step of steps) {
    const [action, key] = step.split(':');
    if (action === 'down') await win.page.keyboard.down(key);
    else await win.page.keyboard.up(key);
  }
  return commits(win);
}

describe('hotkey recorder', () => {
  it('saves the combination as it stands at the first key release', async () => {
    const table: Array<[string[], string[]]> = [
      [['down:KeyK', 'up:KeyK'], ['K']],
      [['down:F5', 'up:F5'], ['F5']],
      [['down:Space', 'up:Space'], ['Space']],
      [['down:ControlLeft', 'down:AltLeft', 'down:KeyK', 'up:KeyK'], ['Ctrl+Alt+K']],
      [['down:ControlLeft', 'down:AltLeft', 'up:AltLeft'], ['Ctrl+LAlt']],
      [['down:AltLeft', 'down:Space', 'up:Space'], ['Alt+Space']],
      [['down:AltLeft', 'down:Period', 'up:Period'], ['Alt+.']],
      // Shifted punctuation is saved as the character the key reports.
      [['down:ShiftLeft', 'down:Slash', 'up:Slash'], ['Shift+?']],
      [['down:ControlLeft', 'down:Slash', 'up:Slash'], ['Ctrl+/']],
      [['down:AltRight', 'up:AltRight'], ['RAlt']],
      [['down:ShiftRight', 'up:ShiftRight'], ['RShift']],
      // The stored combination again: nothing to save.
      [['down:AltLeft', 'down:Period', 'up:Period'], []],
    ];
    for (const [index, [steps, saved]] of table.entries()) {
      const win = await openRecorder({ shortcut: index === table.length - 1 ? 'Alt+.' : 'Alt+Period' });
      assert.deepEqual(await record(win, steps), saved, steps.join(' '));
      assert.equal(await focused(win), false, 'the recording has ended');
      await win.context.close();
    }
  });

  it('shows the recording state while focused, and placeholders and label for each kind', async () => {
    const win = await openRecorder({ shortcut: '', optional: true });
    assert.equal(await field(win).getAttribute('placeholder'), '未设置（可选）');
    assert.equal(await field(win).getAttribute('aria-label'), '语音输入（切换） shortcut');
    assert.equal(await win.page.getByText('请按下想修改的按键组合').count(), 0);
    await field(win).focus();
    assert.equal(await win.page.getByText('请按下想修改的按键组合').count(), 1);
    await win.page.keyboard.down('ControlLeft');
    assert.equal(await value(win), 'LCtrl', 'the field follows the keys held');
    await win.page.keyboard.down('KeyJ');
    assert.equal(await value(win), 'Ctrl+J');
    await win.context.close();

    const required = await openRecorder({ shortcut: '' });
    assert.equal(await field(required).getAttribute('placeholder'), '按下快捷键');
    await required.context.close();
  });

  it('refuses reserved combinations and keys the registrar cannot use, each with its warning for 3 s', async () => {
    const table: Array<[string[], string]> = [
      [['down:ControlLeft', 'up:ControlLeft'], RESERVED],
      [['down:ControlRight', 'up:ControlRight'], RESERVED],
      [['down:AltLeft', 'up:AltLeft'], RESERVED],
      [['down:ControlLeft', 'down:KeyC', 'up:KeyC'], RESERVED],
      [['down:AltLeft', 'down:F4', 'up:F4'], RESERVED],
      // Shift+= reports "+", the separator of the hotkey string: no shortcut can name it.
      [['down:ShiftLeft', 'down:Equal', 'up:Equal'], UNUSABLE],
    ];
    for (const [steps, warning] of table) {
      const win = await openRecorder();
      assert.deepEqual(await record(win, steps), [], steps.join(' '));
      assert.equal(await value(win), 'Alt+Period', 'back to the stored value');
      assert.equal(await warningShown(win), warning, steps.join(' '));
      assert.equal(await focused(win), false);
      await win.context.close();
    }

    // A second refusal within 3 s keeps the warning for a full 3 s from the second one.
    const win = await openRecorder();
    await record(win, ['down:ControlLeft', 'up:ControlLeft']);
    await tick(win, 2000);
    await record(win, ['down:AltLeft', 'up:AltLeft']);
    await tick(win, 2999);
    assert.equal(await warningShown(win), RESERVED);
    await tick(win, 1);
    assert.equal(await warningShown(win), null);
    await win.context.close();
  });

  it('Escape ends the recording without saving, with or without modifiers', async () => {
    for (const steps of [
      ['down:Escape', 'up:Escape'],
      ['down:ControlLeft', 'down:Escape', 'up:Escape', 'up:ControlLeft'],
    ]) {
      const win = await openRecorder();
      assert.deepEqual(await record(win, steps), []);
      assert.equal(await focused(win), false);
      assert.equal(await value(win), 'Alt+Period');
      await win.context.close();
    }
  });

  it('focus from the keyboard: the Tab release ends the recording with nothing saved', async () => {
    const win = await openRecorder();
    await win.page.locator('#before').focus();
    await win.page.keyboard.down('Tab');
    assert.equal(await focused(win), true);
    await win.page.keyboard.up('Tab');
    assert.equal(await focused(win), false);
    assert.deepEqual(await commits(win), []);
    await win.context.close();
  });

  it('a key without a usable name under Alt records "Alt"', async () => {
    const win = await openRecorder();
    await field(win).focus();
    await field(win).evaluate((el) => {
      const init = { key: 'Dead', code: 'BracketLeft', altKey: true, bubbles: true, cancelable: true };
      el.dispatchEvent(new KeyboardEvent('keydown', init));
      el.dispatchEvent(new KeyboardEvent('keyup', init));
    });
    assert.deepEqual(await commits(win), ['Alt']);
    await win.context.close();
  });

  it('keeps the global hotkeys paused while recording, however the recording ends', async () => {
    const pauseCalls = async (win: AppWindow) =>
      (await win.calls()).map((call) => call.cmd).filter((cmd) => cmd === 'suspend_hotkeys' || cmd === 'resume_hotkeys');
    const endings: Array<[string, (win: AppWindow) => Promise<unknown>]> = [
      ['the first key release', async (win) => (await win.page.keyboard.down('KeyK'), win.page.keyboard.up('KeyK'))],
      ['a refused combination', async (win) => (await win.page.keyboard.down('ControlLeft'), win.page.keyboard.up('ControlLeft'))],
      ['Escape', (win) => win.page.keyboard.press('Escape')],
      ['the focus going elsewhere', (win) => win.page.locator('#before').focus()],
      // Removed while focused: no blur reaches the field.
      ['the recorder going away', (win) => win.page.evaluate(() => (globalThis as any).__mount.unmount())],
    ];
    for (const [ending, end] of endings) {
      const win = await openRecorder();
      await field(win).focus();
      assert.deepEqual(await pauseCalls(win), ['suspend_hotkeys'], ending);
      await tick(win, HOTKEY_PAUSE_RENEW_MS * 2);
      assert.deepEqual(await pauseCalls(win), Array(3).fill('suspend_hotkeys'), `renewed while recording (${ending})`);
      await end(win);
      await until(async () => (await callsOf(win, 'resume_hotkeys')).length === 1, `the resume after ${ending}`);
      await tick(win, HOTKEY_PAUSE_RENEW_MS * 3);
      assert.deepEqual(await pauseCalls(win), [...Array(3).fill('suspend_hotkeys'), 'resume_hotkeys'], ending);
      await win.context.close();
    }
  });

  it('ends the pause, its renewals and the recording when its window loses the keyboard or is hidden', async () => {
    // The web view keeps the field focused when its window goes away and sends it no blur:
    // only the window's blur, the page being hidden, or the page no longer having the focus
    // at a renewal tell the recorder.
    const endings: Array<[string, (win: AppWindow) => Promise<unknown>]> = [
      ['window blur', (win) => win.page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')))],
      [
        'the page hidden',
        (win) =>
          win.page.evaluate(() => {
            Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
            document.dispatchEvent(new Event('visibilitychange'));
          }),
      ],
      // No event at all: the next renewal finds that the page does not have the keyboard.
      [
        'the focus gone without a word',
        async (win) => {
          await win.page.evaluate(() => {
            document.hasFocus = () => false;
          });
          await tick(win, HOTKEY_PAUSE_RENEW_MS);
        },
      ],
    ];
    for (const [ending, end] of endings) {
      const win = await openRecorder();
      await field(win).focus();
      await tick(win, HOTKEY_PAUSE_RENEW_MS);
      assert.equal((await callsOf(win, 'suspend_hotkeys')).length, 2, ending);
      await end(win);
      await until(async () => (await callsOf(win, 'resume_hotkeys')).length === 1, `the resume after ${ending}`);
      await until(async () => (await win.page.getByText('请按下想修改的按键组合').count()) === 0, `no hint after ${ending}`);
      assert.equal(await focused(win), false, `the field let go of the focus after ${ending}`);
      await tick(win, HOTKEY_PAUSE_RENEW_MS * 4);
      assert.equal((await callsOf(win, 'suspend_hotkeys')).length, 2, `no renewal after ${ending}`);
      assert.equal((await callsOf(win, 'resume_hotkeys')).length, 1, ending);
      // A key pressed later, with the window back, records nothing until the field is clicked.
      await win.page.keyboard.down('KeyK');
      await win.page.keyboard.up('KeyK');
      assert.deepEqual(await commits(win), [], ending);
      await win.context.close();
    }

    // Back in the window, a click on the field records again.
    const win = await openRecorder();
    await field(win).focus();
    await win.page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
    await until(async () => (await callsOf(win, 'resume_hotkeys')).length === 1, 'the resume');
    assert.deepEqual(await record(win, ['down:KeyK', 'up:KeyK']), ['K']);
    assert.equal((await callsOf(win, 'suspend_hotkeys')).length, 2, 'paused again for the second recording');
    await win.context.close();
  });

  it('follows the stored value while idle, and shows it again after a recording', async () => {
    const win = await openRecorder();
    await win.page.evaluate(() => (globalThis as any).__mount.setShortcut('Ctrl+Shift+K'));
    await until(async () => (await value(win)) === 'Ctrl+Shift+K', 'the new stored value');
    await field(win).focus();
    await win.page.keyboard.down('KeyL');
    await win.page.evaluate(() => (globalThis as any).__mount.setShortcut('Alt+Slash'));
    // Let the change render (React renders it on a task of its own).
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(await value(win), 'L', 'a change while recording does not disturb it');
    await win.page.locator('#before').focus();
    await until(async () => (await value(win)) === 'Alt+Slash', 'the stored value after the recording');
    await win.context.close();
  });
});
