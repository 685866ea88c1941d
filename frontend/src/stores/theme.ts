// The light or dark look, shared by all windows through the web views' common local storage.
// Anything but exactly "light" (no entry, another spelling, unreadable storage) means dark.

export type Theme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'murmo-theme';

interface ThemeStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function pageStorage(): ThemeStorage {
  return globalThis.localStorage;
}

export function readStoredTheme(storage: () => ThemeStorage = pageStorage): Theme {
  try {
    return storage().getItem(THEME_STORAGE_KEY) === 'light' ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

/**
 * Records the theme for every window and switches this page's look. If either step fails
 * the rest is skipped and the failure swallowed.
 */
export function storeAndApplyTheme(
  theme: Theme,
  storage: () => ThemeStorage = pageStorage,
  root: () => Element = () => document.documentElement,
): void {
  try {
    storage().setItem(THEME_STORAGE_KEY, theme);
    root().classList.toggle('dark', theme === 'dark');
  } catch {
    // The page keeps its look; the store still reports the choice until the page reloads.
  }
}
