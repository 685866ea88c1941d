import type { ReactElement } from 'react';
import { ViewPlaceholder } from '../ViewPlaceholder';

export function FeishuWindow(): ReactElement {
  return <ViewPlaceholder name="FeishuWindow" />;
}
