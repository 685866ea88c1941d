// Frameless windows move when the user drags one of their marked areas. The move is started
// on the first press of the left button only, so that the second press of a double click
// reaches the page; presses on controls inside the area (marked data-no-drag) do not move it.
import type { MouseEvent } from 'react';
import { currentWindow } from '../bridge/window';

export function startWindowDrag(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0 || event.detail > 1) return;
  if ((event.target as Element).closest?.('[data-no-drag]')) return;
  currentWindow.startDragging().catch((error: unknown) => console.error('[window] start_dragging failed:', error));
}
