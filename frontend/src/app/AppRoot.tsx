import { useEffect, type ReactElement } from 'react';
import { windowLabel } from '../bridge/ipc';
import { currentWindow } from '../bridge/window';
import { ChatWindow } from '../views/chat/ChatWindow';
import { FallbackWindow } from '../views/fallback/FallbackWindow';
import { FeishuWindow } from '../views/feishu/FeishuWindow';
import { FloatingPanel } from '../views/floating/FloatingPanel';
import { MainWindow } from '../views/main/MainWindow';
import { SettingsWindowPage } from '../views/settings/SettingsWindow';
import { DictionaryToast } from '../views/toast/DictionaryToast';
import { installAltSpaceGuard } from './keyboard';
import { viewForLabel } from './routes';

// Closing the settings window only hides it, so its page and state survive to the next showing.
function hideSettingsWindow(): void {
  currentWindow.hide().catch((error: unknown) => console.error('[App] failed to hide settings window:', error));
}

function viewFor(label: string): ReactElement {
  switch (viewForLabel(label)) {
    case 'FloatingPanel':
      return <FloatingPanel />;
    case 'ChatWindow':
      return <ChatWindow />;
    case 'FallbackWindow':
      return <FallbackWindow />;
    case 'SettingsWindow':
      return <SettingsWindowPage onClose={hideSettingsWindow} />;
    case 'FeishuWindow':
      return <FeishuWindow />;
    case 'DictionaryToast':
      return <DictionaryToast />;
    case 'MainWindow':
      return <MainWindow />;
  }
}

/** The root of every window's page: the view chosen by the hosting window's label. */
export function AppRoot(): ReactElement {
  useEffect(() => installAltSpaceGuard(window), []);
  return viewFor(windowLabel());
}
