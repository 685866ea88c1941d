// Placing the small notice windows on the screen the window is on, in logical pixels.
import { currentWindow } from '../bridge/window';

export interface LogicalSize {
  width: number;
  height: number;
}

/** The current monitor's size in logical pixels, or null when it cannot be read. */
export async function currentMonitorLogicalSize(): Promise<LogicalSize | null> {
  const monitor = await currentWindow.currentMonitor();
  if (!monitor) return null;
  const scale = monitor.scaleFactor || 1;
  return { width: monitor.size.width / scale, height: monitor.size.height / scale };
}

/** Rounds to the nearest whole pixel, halves upward. */
export function roundPixel(value: number): number {
  return Math.floor(value + 0.5);
}

/**
 * Sets the window's size and moves it to (x, y) computed from the monitor's logical size.
 * Any failure leaves the window where it is; the caller shows it all the same.
 */
export async function placeWindow(
  size: LogicalSize,
  position: (monitor: LogicalSize) => { x: number; y: number },
): Promise<void> {
  try {
    const monitor = await currentMonitorLogicalSize();
    if (!monitor) throw new Error('no current monitor');
    const { x, y } = position(monitor);
    await currentWindow.setSize(size.width, size.height);
    await currentWindow.setPosition(roundPixel(x), roundPixel(y));
  } catch (error) {
    console.warn('[window] placing failed:', error);
  }
}
