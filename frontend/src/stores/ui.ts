import { create } from 'zustand';
import { readStoredTheme, storeAndApplyTheme, type Theme } from './theme';

export type ActiveView = 'main' | 'onboarding';

interface UiStore {
  /** Which screen the main window shows. */
  activeView: ActiveView;
  setActiveView: (view: ActiveView) => void;
  theme: Theme;
  setTheme: (theme: Theme) => void;
}

export const useUiStore = create<UiStore>()((set) => ({
  activeView: 'main',
  setActiveView: (activeView) => set({ activeView }),
  theme: readStoredTheme(),
  setTheme: (theme) => {
    storeAndApplyTheme(theme);
    set({ theme });
  },
}));
