import type { ReactElement } from 'react';
import { ViewPlaceholder } from '../ViewPlaceholder';

export function DictionaryToast(): ReactElement {
  return <ViewPlaceholder name="DictionaryToast" />;
}
