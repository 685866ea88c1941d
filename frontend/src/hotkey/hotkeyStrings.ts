// Hotkey strings: how a key event becomes the text stored in the settings ("Ctrl+Alt+K",
// "Alt+.", "LCtrl", "Alt"), how such a text is shown to the user, and which texts the global
// shortcut registrar accepts.
//
// The registrar's vocabulary lives in keyNames.json, read both here and by the native parser
// at build time, so a string the recorder stores is never one the registrar would replace by
// its default:
//   modifiers       generic modifier names, in the order they are written
//   sidedModifiers  names of one physical modifier key; only as the last token
//   keys            the main keys, one token each, always the last token
//   aliases         [alias, name] pairs: other spellings of a modifier or a key
// Tokens are compared without regard to case.
import keyNames from './keyNames.json';

/** The parts of a keyboard event that name a hotkey. */
export interface HotkeyEventLike {
  key: string;
  code: string;
  location: number;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/** Lower-cased key values with a fixed name. */
export const namedKeys: Readonly<Record<string, string>> = {
  esc: 'Escape',
  escape: 'Escape',
  spacebar: 'Space',
  ' ': 'Space',
  enter: 'Enter',
  tab: 'Tab',
  backspace: 'Backspace',
  delete: 'Delete',
  insert: 'Insert',
  home: 'Home',
  end: 'End',
  pageup: 'PageUp',
  pagedown: 'PageDown',
  arrowup: 'Up',
  up: 'Up',
  arrowdown: 'Down',
  down: 'Down',
  arrowleft: 'Left',
  left: 'Left',
  arrowright: 'Right',
  right: 'Right',
};

/** The generic modifier behind each modifier key name. */
export const modifierBaseNames: Readonly<Record<string, string>> = {
  Ctrl: 'Ctrl',
  LCtrl: 'Ctrl',
  RCtrl: 'Ctrl',
  Alt: 'Alt',
  LAlt: 'Alt',
  RAlt: 'Alt',
  Shift: 'Shift',
  LShift: 'Shift',
  RShift: 'Shift',
  Meta: 'Meta',
  LMeta: 'Meta',
  RMeta: 'Meta',
};

/** Combinations the system or the user's editing relies on; the recorder refuses them. */
export const reservedHotkeys: ReadonlySet<string> = new Set([
  'Ctrl+C', 'LCtrl+C', 'RCtrl+C',
  'Ctrl+X', 'LCtrl+X', 'RCtrl+X',
  'Ctrl+V', 'LCtrl+V', 'RCtrl+V',
  'Ctrl+Z', 'LCtrl+Z', 'RCtrl+Z',
  'Ctrl+A', 'LCtrl+A', 'RCtrl+A',
  'LCtrl', 'RCtrl', 'LAlt',
  'Alt+F4', 'Alt+Tab', 'Alt+Shift+Tab', 'Ctrl+Alt+Delete', 'Ctrl+Shift+Esc',
  'Meta+C', 'Meta+X', 'Meta+V', 'Meta+Z', 'Meta+A', 'Meta+Q', 'Meta+W', 'Meta+Tab', 'Meta+Space',
]);

const MODIFIER_KEY_VALUES: Readonly<Record<string, string>> = {
  control: 'Ctrl',
  alt: 'Alt',
  shift: 'Shift',
  meta: 'Meta',
};
const NAMELESS_KEY_VALUES = new Set(['unidentified', 'process', 'dead']);
const NUMPAD_OPERATOR_CODES = new Set([
  'NumpadAdd',
  'NumpadSubtract',
  'NumpadMultiply',
  'NumpadDivide',
  'NumpadDecimal',
  'NumpadEnter',
]);
// KeyboardEvent.location of the left and right copy of a key.
const LOCATION_LEFT = 1;
const LOCATION_RIGHT = 2;

/** The name of the pressed key, or null when the event names no usable key. */
export function keyNameFromEvent(event: Pick<HotkeyEventLike, 'key' | 'code' | 'location'>): string | null {
  const key = event.key ?? '';
  const code = event.code ?? '';
  if (key === '') return null;
  const lower = key.toLowerCase();

  const modifier = MODIFIER_KEY_VALUES[lower];
  if (modifier) {
    if (event.location === LOCATION_LEFT) return `L${modifier}`;
    if (event.location === LOCATION_RIGHT) return `R${modifier}`;
    return modifier;
  }
  if (NAMELESS_KEY_VALUES.has(lower)) return null;
  if (Object.prototype.hasOwnProperty.call(namedKeys, lower)) return namedKeys[lower];
  if (/^[Ff]\d{1,2}$/.test(key)) return key.toUpperCase();
  if (/^[A-Za-z]$/.test(key)) return key.toUpperCase();
  if (/^\d$/.test(key)) return key;
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1];
  match = /^Digit(\d)$/.exec(code);
  if (match) return match[1];
  if (/^Numpad\d$/.test(code) || NUMPAD_OPERATOR_CODES.has(code)) return code;
  return key;
}

/** The hotkey string of a key event, or null when it names neither a key nor a modifier. */
export function hotkeyFromEvent(event: HotkeyEventLike): string | null {
  const held: string[] = [];
  if (event.ctrlKey) held.push('Ctrl');
  if (event.altKey) held.push('Alt');
  if (event.shiftKey) held.push('Shift');
  if (event.metaKey) held.push('Meta');

  const keyName = keyNameFromEvent(event);
  if (keyName === null) return held.length > 0 ? held.join('+') : null;
  const base = modifierBaseNames[keyName];
  const modifiers = base ? held.filter((name) => name !== base) : held;
  return [...modifiers, keyName].join('+');
}

export function isReservedHotkey(hotkey: string): boolean {
  return reservedHotkeys.has(hotkey);
}

function isMacPlatform(platform: string): boolean {
  return platform.toUpperCase().includes('MAC');
}

function browserPlatform(): string {
  return typeof navigator === 'undefined' ? '' : (navigator.platform ?? '');
}

const MAC_GLYPHS: Readonly<Record<string, string>> = {
  Meta: '⌘',
  LMeta: '⌘',
  RMeta: '⌘',
  Shift: '⇧',
  Alt: '⌥',
  LAlt: '⌥',
  RAlt: '⌥',
  Ctrl: '⌃',
};

/** The text shown for a (non-empty) hotkey string. */
export function formatHotkey(hotkey: string, platform: string = browserPlatform()): string {
  const tokens = hotkey.split('+').map((token) => token.trim());
  if (isMacPlatform(platform)) return tokens.map((token) => MAC_GLYPHS[token] ?? token).join('');
  return tokens.join(' + ');
}

// The registrar's vocabulary, folded to lower case for comparison.
type TokenKind = 'modifier' | 'sided' | 'key';
const tokenKinds = new Map<string, TokenKind>();
for (const name of keyNames.modifiers) tokenKinds.set(name.toLowerCase(), 'modifier');
for (const name of keyNames.sidedModifiers) tokenKinds.set(name.toLowerCase(), 'sided');
for (const name of keyNames.keys) tokenKinds.set(name.toLowerCase(), 'key');
for (const [alias, name] of keyNames.aliases) {
  const kind = tokenKinds.get(name.toLowerCase());
  if (kind) tokenKinds.set(alias.toLowerCase(), kind);
}

/**
 * Whether the global shortcut registrar accepts the string: generic modifiers first, then at
 * most one last token that is a key or a single (sided or generic) modifier key, with at least
 * one token in all. This covers every shape the recorder writes: "Ctrl+Alt+K", "Alt+LCtrl",
 * a lone "RAlt", and modifiers alone ("Alt").
 */
export function isRegistrableHotkey(hotkey: string): boolean {
  const tokens = hotkey.split('+').map((token) => token.trim().toLowerCase());
  if (tokens.length === 0 || tokens.some((token) => token === '')) return false;
  const kinds = tokens.map((token) => tokenKinds.get(token));
  const last = kinds[kinds.length - 1];
  if (last === undefined) return false;
  return kinds.slice(0, -1).every((kind) => kind === 'modifier');
}
