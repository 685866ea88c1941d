import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import {
  formatHotkey,
  hotkeyFromEvent,
  isRegistrableHotkey,
  isReservedHotkey,
  keyNameFromEvent,
  modifierBaseNames,
  namedKeys,
  reservedHotkeys,
  type HotkeyEventLike,
} from '../../src/hotkey/hotkeyStrings';
import keyNames from '../../src/hotkey/keyNames.json';

type Mods = Partial<Pick<HotkeyEventLike, 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>>;
const ev = (key: string, code = '', location = 0, mods: Mods = {}): HotkeyEventLike => ({
  key,
  code,
  location,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('keyNameFromEvent', () => {
  it('names keys in the order of precedence', () => {
    const table: Array<[HotkeyEventLike, string | null]> = [
      [ev('Control', 'ControlLeft', 1), 'LCtrl'],
      [ev('Control', 'ControlRight', 2), 'RCtrl'],
      [ev('control', 'ControlLeft', 0), 'Ctrl'],
      [ev('Alt', 'AltRight', 2), 'RAlt'],
      [ev('Shift', 'ShiftLeft', 1), 'LShift'],
      [ev('Meta', 'MetaLeft', 1), 'LMeta'],
      [ev('Meta', 'MetaRight', 3), 'Meta'],
      [ev('Dead', 'KeyE'), null],
      [ev('Unidentified', 'KeyA'), null],
      [ev('PROCESS', 'KeyA'), null],
      [ev('', 'KeyA'), null],
      [ev('Esc', 'Escape'), 'Escape'],
      [ev(' ', 'Space'), 'Space'],
      [ev('Spacebar', 'Space'), 'Space'],
      [ev('ArrowUp', 'ArrowUp'), 'Up'],
      [ev('left', 'ArrowLeft'), 'Left'],
      [ev('PageDown', 'PageDown'), 'PageDown'],
      [ev('f5', 'F5'), 'F5'],
      [ev('F12', 'F12'), 'F12'],
      [ev('k', 'KeyK'), 'K'],
      [ev('7', 'Digit7'), '7'],
      // A letter key reporting another character (composed under a held modifier).
      [ev('å', 'KeyA'), 'A'],
      [ev('¡', 'Digit1'), '1'],
      [ev('Home', 'Numpad7'), 'Home'],
      [ev('Clear', 'Numpad5'), 'Numpad5'],
      [ev('+', 'NumpadAdd'), 'NumpadAdd'],
      [ev('Enter', 'NumpadEnter'), 'Enter'],
      [ev('.', 'Period'), '.'],
      [ev('/', 'Slash'), '/'],
      [ev('?', 'Slash'), '?'],
      [ev('CapsLock', 'CapsLock'), 'CapsLock'],
    ];
    for (const [event, name] of table) assert.equal(keyNameFromEvent(event), name, JSON.stringify(event));
  });

  it('keeps its fixed tables at their sizes', () => {
    assert.equal(Object.keys(namedKeys).length, 21);
    assert.equal(Object.keys(modifierBaseNames).length, 12);
    assert.equal(reservedHotkeys.size, 32);
  });
});

describe('hotkeyFromEvent', () => {
  it('builds the three shapes of hotkey string', () => {
    const table: Array<[HotkeyEventLike, string | null]> = [
      [ev('k', 'KeyK', 0, { ctrlKey: true, altKey: true }), 'Ctrl+Alt+K'],
      [ev('K', 'KeyK', 0, { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), 'Ctrl+Alt+Shift+Meta+K'],
      [ev('F5', 'F5', 0, { shiftKey: true }), 'Shift+F5'],
      [ev('k', 'KeyK'), 'K'],
      [ev(' ', 'Space', 0, { altKey: true }), 'Alt+Space'],
      [ev('.', 'Period', 0, { altKey: true }), 'Alt+.'],
      // Shape 2: a modifier key itself, sided when the event tells the side.
      [ev('Control', 'ControlLeft', 1, { ctrlKey: true }), 'LCtrl'],
      [ev('Control', 'ControlRight', 2, { ctrlKey: true }), 'RCtrl'],
      [ev('Alt', 'AltRight', 2, { altKey: true }), 'RAlt'],
      [ev('Control', 'ControlLeft', 1, { ctrlKey: true, altKey: true }), 'Alt+LCtrl'],
      [ev('Alt', 'AltLeft', 1, { ctrlKey: true, altKey: true }), 'Ctrl+LAlt'],
      [ev('Shift', 'ShiftLeft', 0, { shiftKey: true }), 'Shift'],
      // Shape 3: no usable key name.
      [ev('Dead', 'BracketLeft', 0, { altKey: true }), 'Alt'],
      [ev('Unidentified', '', 0, { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift'],
      [ev('Dead', 'Quote'), null],
    ];
    for (const [event, hotkey] of table) assert.equal(hotkeyFromEvent(event), hotkey, JSON.stringify(event));
  });
});

describe('formatHotkey', () => {
  it('shows glyphs on macOS and spaced plus signs elsewhere', () => {
    const table: Array<[string, string, string]> = [
      ['Alt+Period', 'MacIntel', '⌥Period'],
      ['Ctrl+Shift+K', 'MacIntel', '⌃⇧K'],
      ['Meta+Shift+K', 'macOS', '⌘⇧K'],
      ['LShift+K', 'MacIntel', 'LShiftK'],
      ['RAlt', 'MacIntel', '⌥'],
      ['LCtrl', 'MacIntel', 'LCtrl'],
      ['Alt+Period', 'Linux x86_64', 'Alt + Period'],
      ['Meta+Shift+K', 'Win32', 'Meta + Shift + K'],
      [' Alt + K ', 'Linux x86_64', 'Alt + K'],
      ['K', '', 'K'],
    ];
    for (const [hotkey, platform, shown] of table) assert.equal(formatHotkey(hotkey, platform), shown, `${hotkey} on ${platform}`);
  });
});

describe('reserved combinations', () => {
  it('compares exact, case-sensitive strings', () => {
    const table: Array<[string, boolean]> = [
      ['Ctrl+C', true],
      ['LCtrl+V', true],
      ['LCtrl', true],
      ['RCtrl', true],
      ['LAlt', true],
      ['Meta+Space', true],
      ['Alt+Shift+Tab', true],
      ['RAlt', false],
      ['LShift', false],
      ['RMeta', false],
      ['ctrl+c', false],
      ['Ctrl+Shift+C', false],
    ];
    for (const [hotkey, reserved] of table) assert.equal(isReservedHotkey(hotkey), reserved, hotkey);
  });
});

describe('registrar vocabulary (keyNames.json)', () => {
  const fixture = JSON.parse(readFileSync(new URL('../fixtures/hotkey-strings.json', import.meta.url), 'utf8')) as {
    accepted: string[];
    refused: string[];
  };

  it('accepts and refuses the strings of the shared table', () => {
    for (const hotkey of fixture.accepted) assert.equal(isRegistrableHotkey(hotkey), true, `accepts ${JSON.stringify(hotkey)}`);
    for (const hotkey of fixture.refused) assert.equal(isRegistrableHotkey(hotkey), false, `refuses ${JSON.stringify(hotkey)}`);
  });

  it('accepts every string the recorder can build from a named key, modifier or code', () => {
    const events: HotkeyEventLike[] = [];
    for (const key of Object.keys(namedKeys)) events.push(ev(key));
    for (const code of 'ABCDEFGHIJKLMNOPQRSTUVWXYZ') events.push(ev('?', `Key${code}`));
    for (let d = 0; d <= 9; d++) events.push(ev('?', `Digit${d}`), ev('?', `Numpad${d}`));
    for (let f = 1; f <= 24; f++) events.push(ev(`F${f}`));
    for (const code of ['NumpadAdd', 'NumpadSubtract', 'NumpadMultiply', 'NumpadDivide', 'NumpadDecimal', 'NumpadEnter']) {
      events.push(ev('x', code));
    }
    for (const key of ['Control', 'Alt', 'Shift', 'Meta']) for (const location of [0, 1, 2]) events.push(ev(key, '', location));
    // Every printable ASCII character a key event can report, with or without Shift; only
    // "+", the separator of the string itself, has no place in it.
    for (let c = 0x21; c <= 0x7e; c++) {
      const key = String.fromCharCode(c);
      if (key !== '+' && !/[A-Za-z0-9]/.test(key)) events.push(ev(key));
    }
    const mods: Mods[] = [{}, { altKey: true }, { ctrlKey: true, shiftKey: true, metaKey: true }];
    for (const event of events) {
      for (const m of mods) {
        const hotkey = hotkeyFromEvent({ ...event, ...m });
        assert.ok(hotkey && isRegistrableHotkey(hotkey), `${JSON.stringify(hotkey)} from ${JSON.stringify(event)}`);
      }
    }
  });

  it('lists each name once, and every alias points at a listed name', () => {
    const names = [...keyNames.modifiers, ...keyNames.sidedModifiers, ...keyNames.keys].map((n) => n.toLowerCase());
    assert.equal(new Set(names).size, names.length);
    for (const [alias, name] of keyNames.aliases) {
      assert.ok(names.includes(name.toLowerCase()), `${alias} → ${name}`);
      assert.ok(!names.includes(alias.toLowerCase()), `${alias} is not also a name`);
    }
  });
});
