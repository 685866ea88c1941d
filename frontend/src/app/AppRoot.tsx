import { useEffect, type ComponentType, type ReactElement } from 'react';
import { installAltSpaceGuard } from './keyboard';

/**
 * The root of every window's page: the view chosen by the hosting window's label
 * (`viewForLabel`), whose code `loadView` has loaded before the page renders.
 */
export function AppRoot({ view: View }: { view: ComponentType }): ReactElement {
  useEffect(() => installAltSpaceGuard(window), []);
  return <View />;
}
