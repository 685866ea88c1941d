// Alt+Space (Option+Space) must never type into the page: it is a common global hotkey, and
// its key-down would otherwise insert a (non-breaking) space into whatever field has focus.
// Only the default action is cancelled; the page's own handlers still see the event.

export function isAltSpace(event: Pick<KeyboardEvent, 'altKey' | 'code'>): boolean {
  return event.altKey && event.code === 'Space';
}

export function installAltSpaceGuard(target: Window): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (isAltSpace(event)) event.preventDefault();
  };
  target.addEventListener('keydown', onKeyDown, { capture: true });
  return () => target.removeEventListener('keydown', onKeyDown, { capture: true });
}
