import type { ReactElement } from 'react';
import { ViewPlaceholder } from '../ViewPlaceholder';

export function SettingsWindow(_props: { onClose: () => void }): ReactElement {
  return <ViewPlaceholder name="SettingsWindow" />;
}
