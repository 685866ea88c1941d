import type { ReactElement } from 'react';
import { ViewPlaceholder } from '../ViewPlaceholder';

export function ChatWindow(): ReactElement {
  return <ViewPlaceholder name="ChatWindow" />;
}
