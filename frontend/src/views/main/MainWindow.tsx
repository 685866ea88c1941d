import type { ReactElement } from 'react';
import { ViewPlaceholder } from '../ViewPlaceholder';

export function MainWindow(): ReactElement {
  return <ViewPlaceholder name="MainWindow" />;
}
