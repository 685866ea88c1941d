import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { viewForLabel } from '../../src/app/routes';
import { isAltSpace } from '../../src/app/keyboard';
import { readStoredTheme, storeAndApplyTheme, THEME_STORAGE_KEY } from '../../src/stores/theme';
import { classNames } from '../../src/lib/classNames';

function memoryStorage(initial: Record<string, string> = {}, { failWrites = false } = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => {
      if (failWrites) throw new Error('QuotaExceededError');
      items.set(key, value);
    },
  };
}

function fakeRoot(dark: boolean) {
  const classes = new Set(dark ? ['dark'] : []);
  return {
    classes,
    classList: { toggle: (name: string, on: boolean) => (on ? classes.add(name) : classes.delete(name)) },
  } as unknown as Element & { classes: Set<string> };
}

describe('window routing', () => {
  it('picks the view by exact label; anything else is the main window', () => {
    const table: Array<[string, string]> = [
      ['main', 'MainWindow'],
      ['floating', 'FloatingPanel'],
      ['chat', 'ChatWindow'],
      ['fallback', 'FallbackWindow'],
      ['settings', 'SettingsWindow'],
      ['feishu', 'FeishuWindow'],
      ['dictionary-toast', 'DictionaryToast'],
      ['Settings', 'MainWindow'],
      ['floating ', 'MainWindow'],
      ['', 'MainWindow'],
      ['toString', 'MainWindow'],
      ['__proto__', 'MainWindow'],
    ];
    for (const [label, view] of table) assert.equal(viewForLabel(label), view, JSON.stringify(label));
  });
});

describe('theme', () => {
  it('only an exact "light" is light', () => {
    const table: Array<[Record<string, string>, string]> = [
      [{}, 'dark'],
      [{ [THEME_STORAGE_KEY]: 'light' }, 'light'],
      [{ [THEME_STORAGE_KEY]: 'Light' }, 'dark'],
      [{ [THEME_STORAGE_KEY]: 'light ' }, 'dark'],
      [{ [THEME_STORAGE_KEY]: 'dark' }, 'dark'],
    ];
    for (const [items, theme] of table) assert.equal(readStoredTheme(() => memoryStorage(items)), theme);
    assert.equal(
      readStoredTheme(() => {
        throw new Error('SecurityError');
      }),
      'dark',
    );
  });

  it('switching stores the choice and changes the class; a failed write changes neither', () => {
    const storage = memoryStorage();
    const root = fakeRoot(true);
    storeAndApplyTheme('light', () => storage, () => root);
    assert.equal(storage.items.get(THEME_STORAGE_KEY), 'light');
    assert.equal(root.classes.has('dark'), false);
    storeAndApplyTheme('dark', () => storage, () => root);
    assert.equal(storage.items.get(THEME_STORAGE_KEY), 'dark');
    assert.equal(root.classes.has('dark'), true);

    const full = memoryStorage({ [THEME_STORAGE_KEY]: 'dark' }, { failWrites: true });
    storeAndApplyTheme('light', () => full, () => root);
    assert.equal(full.items.get(THEME_STORAGE_KEY), 'dark');
    assert.equal(root.classes.has('dark'), true);
  });
});

describe('keyboard rule', () => {
  it('matches Alt with the physical Space key only', () => {
    assert.equal(isAltSpace({ altKey: true, code: 'Space' }), true);
    assert.equal(isAltSpace({ altKey: false, code: 'Space' }), false);
    assert.equal(isAltSpace({ altKey: true, code: 'KeyA' }), false);
  });
});

describe('classNames', () => {
  it('joins what counts and lets the later of two conflicting utilities win', () => {
    assert.equal(classNames('a', 0, false, null, undefined, '', ['b', ['c']], { d: true, e: false }, 3), 'a b c d 3');
    assert.equal(classNames('px-2 py-1 text-sm', 'px-4', { 'text-lg': true }), 'py-1 px-4 text-lg');
    assert.equal(classNames('bg-white dark:bg-ink', 'bg-accent'), 'dark:bg-ink bg-accent');
  });
});
