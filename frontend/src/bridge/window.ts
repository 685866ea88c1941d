// The current window's handle: the framework's window commands ("plugin:window|…"), sent for
// the window that hosts this page. Every call carries that window's `label`; the others are
// set_size {width, height} and set_position {x, y} in logical pixels, set_always_on_top
// {value}, start_resize_dragging {direction}. A monitor reports its size and position in
// physical pixels together with its scale factor.
import { invoke, windowLabel } from './ipc';

export type ResizeDirection =
  | 'East'
  | 'North'
  | 'NorthEast'
  | 'NorthWest'
  | 'South'
  | 'SouthEast'
  | 'SouthWest'
  | 'West';

export interface Monitor {
  name: string | null;
  size: { width: number; height: number };
  position: { x: number; y: number };
  scaleFactor: number;
}

function windowCommand<T = null>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`plugin:window|${command}`, { label: windowLabel(), ...args });
}

export const currentWindow = {
  get label(): string {
    return windowLabel();
  },
  show: () => windowCommand('show'),
  hide: () => windowCommand('hide'),
  close: () => windowCommand('close'),
  minimize: () => windowCommand('minimize'),
  unminimize: () => windowCommand('unminimize'),
  toggleMaximize: () => windowCommand('toggle_maximize'),
  center: () => windowCommand('center'),
  setFocus: () => windowCommand('set_focus'),
  setSize: (width: number, height: number) => windowCommand('set_size', { width, height }),
  setPosition: (x: number, y: number) => windowCommand('set_position', { x, y }),
  setAlwaysOnTop: (value: boolean) => windowCommand('set_always_on_top', { value }),
  startDragging: () => windowCommand('start_dragging'),
  startResizeDragging: (direction: ResizeDirection) => windowCommand('start_resize_dragging', { direction }),
  isVisible: () => windowCommand<boolean>('is_visible'),
  currentMonitor: () => windowCommand<Monitor | null>('current_monitor'),
};
