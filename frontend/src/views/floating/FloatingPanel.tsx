import type { ReactElement } from 'react';
import { ViewPlaceholder } from '../ViewPlaceholder';

export function FloatingPanel(): ReactElement {
  return <ViewPlaceholder name="FloatingPanel" />;
}
