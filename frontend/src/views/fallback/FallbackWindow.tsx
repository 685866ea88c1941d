import type { ReactElement } from 'react';
import { ViewPlaceholder } from '../ViewPlaceholder';

export function FallbackWindow(): ReactElement {
  return <ViewPlaceholder name="FallbackWindow" />;
}
