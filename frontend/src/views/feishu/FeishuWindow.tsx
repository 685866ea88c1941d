import { useEffect, useState, type ReactElement } from 'react';
import { Minus, X } from 'lucide-react';
import { currentWindow } from '../../bridge/window';
import { startWindowDrag } from '../../lib/dragRegion';
import { FeishuChats } from './FeishuChats';
import { FeishuCliSetup } from './FeishuCliSetup';
import { fetchLarkAuthStatus } from './larkAuth';

export type FeishuPage = 'checking' | 'need-setup' | 'switch-app' | 'ready';

// Failures of the window's own buttons are not the user's concern.
const windowOperation = (run: () => Promise<unknown>) => void run().catch(() => undefined);

/**
 * The Feishu assistant window: checks once whether lark-cli is signed in as a user, then
 * shows the set-up page or the assistant. Hiding the window keeps where it was.
 */
export function FeishuWindow(): ReactElement {
  const [page, setPage] = useState<FeishuPage>('checking');

  useEffect(() => {
    let live = true;
    fetchLarkAuthStatus().then(
      (status) => live && setPage(status.logged_in ? 'ready' : 'need-setup'),
      () => live && setPage('need-setup'),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div
      data-view="FeishuWindow"
      data-page={page}
      className="relative flex h-full w-full flex-col overflow-hidden bg-[#f4f4f6] text-neutral-900 dark:bg-ink dark:text-white"
    >
      <div aria-hidden className="pointer-events-none absolute -top-[168px] -left-[168px] size-[336px] rounded-full bg-blue-500/10 blur-3xl" />
      <div aria-hidden className="pointer-events-none absolute -right-[168px] -bottom-[168px] size-[336px] rounded-full bg-indigo-500/10 blur-3xl" />

      <div className="relative flex h-[35px] shrink-0 items-center border-b border-black/[0.06] dark:border-white/[0.06]">
        <div data-testid="title-drag-region" onMouseDown={startWindowDrag} className="flex h-full min-w-0 flex-1 items-center px-4">
          <span className="text-[13px] font-semibold text-neutral-500 select-none dark:text-white/60">飞书助手</span>
        </div>
        <button
          type="button"
          aria-label="Minimize window"
          onClick={() => windowOperation(currentWindow.minimize)}
          className="flex size-[35px] items-center justify-center text-neutral-500 hover:bg-black/[0.05] dark:text-white/50 dark:hover:bg-white/[0.08]"
        >
          <Minus size={14} />
        </button>
        <button
          type="button"
          aria-label="Hide window"
          onClick={() => windowOperation(currentWindow.hide)}
          className="flex size-[35px] items-center justify-center text-neutral-500 hover:bg-red-500 hover:text-white dark:text-white/50"
        >
          <X size={14} />
        </button>
      </div>

      <div className="relative min-h-0 flex-1">
        {page === 'checking' && (
          <div className="flex h-full items-center justify-center text-[13px] text-neutral-500 dark:text-white/50">正在检查飞书 CLI…</div>
        )}
        {(page === 'need-setup' || page === 'switch-app') && (
          <FeishuCliSetup key={page} forceSetup={page === 'switch-app'} onSetupComplete={() => setPage('ready')} />
        )}
        {page === 'ready' && <FeishuChats onSwitchApp={() => setPage('switch-app')} />}
      </div>
    </div>
  );
}
