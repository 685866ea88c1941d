// Whether two hotkey strings name the same combination for the global shortcut registrar,
// which ignores case, knows several spellings of a key ("." and "Period") and of a modifier,
// and does not care in which order the modifiers are written.
import keyNames from '../../hotkey/keyNames.json';

const canonical = new Map<string, string>(keyNames.aliases.map(([alias, name]) => [alias.toLowerCase(), name.toLowerCase()]));

function combination(hotkey: string): string | null {
  const tokens = hotkey
    .split('+')
    .map((token) => token.trim().toLowerCase())
    .map((token) => canonical.get(token) ?? token);
  if (tokens.every((token) => token === '')) return null;
  const key = tokens.pop()!;
  return [...tokens.sort(), key].join('+');
}

/** True when both strings are set and name one combination. */
export function sameHotkey(a: string, b: string): boolean {
  const left = combination(a);
  return left !== null && left === combination(b);
}
