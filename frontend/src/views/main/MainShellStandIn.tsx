import type { ReactElement } from 'react';
import { useSessionStore } from '../../stores/session';

/**
 * What the main window shows until its shell (navigation, pages, title bar) exists: the
 * session error strip, which a refused start must show, and the way to the settings.
 */
export function MainShellStandIn({ onOpenSettings }: { onOpenSettings: () => void }): ReactElement {
  const error = useSessionStore((state) => state.error);
  return (
    <div className="flex h-full flex-col">
      {error !== null && (
        <div role="alert" data-testid="session-error" className="bg-amber-500/15 px-4 py-2 text-[12px] font-medium text-amber-600 dark:text-amber-400">
          {error}
        </div>
      )}
      <div className="flex flex-1 items-center justify-center">
        <button type="button" onClick={onOpenSettings} className="text-sm text-neutral-500 hover:underline dark:text-white/50">
          设置
        </button>
      </div>
    </div>
  );
}
