import type { ComponentType, ReactElement } from 'react';
import { currentWindow } from '../bridge/window';
import type { ViewName } from './routes';

// Every window loads the same page, but each shows one view: a window's page fetches, parses
// and runs only the code of its own view and what that view uses (the build splits the views
// into chunks of their own), so the five small windows do not carry the main window, the
// terminal widget or the Markdown renderer.

// Closing the settings window only hides it, so its page and state survive to the next showing.
function hideSettingsWindow(): void {
  currentWindow.hide().catch((error: unknown) => console.error('[App] failed to hide settings window:', error));
}

const LOADERS: Readonly<Record<ViewName, () => Promise<ComponentType>>> = {
  MainWindow: () => import('../views/main/MainWindow').then((module) => module.MainWindow),
  FloatingPanel: () => import('../views/floating/FloatingPanel').then((module) => module.FloatingPanel),
  ChatWindow: () => import('../views/chat/ChatWindow').then((module) => module.ChatWindow),
  FallbackWindow: () => import('../views/fallback/FallbackWindow').then((module) => module.FallbackWindow),
  FeishuWindow: () => import('../views/feishu/FeishuWindow').then((module) => module.FeishuWindow),
  DictionaryToast: () => import('../views/toast/DictionaryToast').then((module) => module.DictionaryToast),
  SettingsWindow: () =>
    import('../views/settings/SettingsWindow').then(({ SettingsWindowPage }) => {
      const SettingsWindow = (): ReactElement => <SettingsWindowPage onClose={hideSettingsWindow} />;
      return SettingsWindow;
    }),
};

/** The component of a view, once its code has loaded. */
export function loadView(name: ViewName): Promise<ComponentType> {
  return LOADERS[name]();
}
