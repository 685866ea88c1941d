import { useState, type ReactElement } from 'react';
import { AnimatePresence, motion } from 'motion/react';
import { Mic, Minus, Settings, Square, X } from 'lucide-react';
import { appExit } from '../../bridge/commands';
import { currentWindow } from '../../bridge/window';
import { classNames } from '../../lib/classNames';
import { startWindowDrag } from '../../lib/dragRegion';
import { useSessionStore } from '../../stores/session';
import { useSettingsWriter } from '../../stores/settingsWriter';
import { AccountMenu } from './AccountMenu';
import { CloseDialog, type CloseAction } from './CloseDialog';
import { GuideDialog } from './GuideDialog';
import { MainNavEntries, type MainPageId } from './navigation';
import { OverviewPage } from './OverviewPage';
import { ProfilePage } from './ProfilePage';
import { IntegrationsPage } from '../feishu/IntegrationsPage';
import { DictionaryPage } from '../records/DictionaryPage';
import { HistoryPage } from '../records/HistoryPage';

/** How long quitting waits for a remembered "quit" to be stored. */
export const REMEMBERED_QUIT_WAIT_MS = 2000;

function windowOperation(run: () => Promise<unknown>, failure: string): void {
  run().catch((error: unknown) => console.error(failure, error));
}

const hideWindow = (failure = 'Failed to hide window') => windowOperation(() => currentWindow.hide(), failure);
const exitApp = () => windowOperation(() => appExit(), 'Failed to exit app');

/**
 * The frame of the main window: the sidebar with the pages, the title bar with the account
 * menu and the window buttons, the strip of the latest session error, and the current page.
 * The close button follows the remembered choice, or asks.
 */
export function MainWindowShell({ onOpenSettings }: { onOpenSettings: () => void }): ReactElement {
  const [page, setPage] = useState<MainPageId>('home');
  const [closeDialogOpen, setCloseDialogOpen] = useState(false);
  const [guideOpen, setGuideOpen] = useState(false);
  const { config, isLoaded, write } = useSettingsWriter();
  const sessionError = useSessionStore((state) => state.error);

  const minimize = () => {
    if (config.general.minimizeToTray) hideWindow('Failed to hide window to tray');
    else windowOperation(() => currentWindow.minimize(), 'Failed to minimize window');
  };

  const close = () => {
    const action = config.general.closeAction;
    if (action === 'quit') exitApp();
    else if (action === 'minimize') hideWindow();
    else setCloseDialogOpen(true);
  };

  const confirmClose = async (action: CloseAction, remember: boolean) => {
    setCloseDialogOpen(false);
    if (remember) {
      const stored = write((current) => ({ general: { ...current.general, closeAction: action } })).catch(
        (error: unknown) => console.error('[App] failed to remember the close action:', error),
      );
      // Quitting waits (a little) for the choice to reach the settings file, or it may never.
      if (action === 'quit') await Promise.race([stored, new Promise((resolve) => setTimeout(resolve, REMEMBERED_QUIT_WAIT_MS))]);
    }
    if (action === 'quit') exitApp();
    else hideWindow();
  };

  return (
    <motion.div
      data-testid="main-shell"
      initial={{ opacity: 0, scale: 0.98, y: 10 }}
      animate={{ opacity: 1, scale: 1, y: 0 }}
      transition={{ duration: 0.2, ease: [0.16, 1, 0.3, 1] }}
      className="relative flex h-full w-full overflow-hidden bg-[#f4f4f6] text-neutral-900 dark:bg-ink dark:text-white"
    >
      <div aria-hidden className="pointer-events-none absolute -top-[168px] -left-[168px] size-[336px] rounded-full bg-indigo-500/10 blur-3xl" />
      <div aria-hidden className="pointer-events-none absolute -right-[168px] -bottom-[168px] size-[336px] rounded-full bg-purple-500/10 blur-3xl" />

      <Sidebar current={page} onSelect={setPage} onOpenSettings={onOpenSettings} />

      <div className="relative flex min-w-0 flex-1 flex-col">
        <div className="flex h-[35px] shrink-0 items-center border-b border-black/[0.06] dark:border-white/[0.06]">
          <div data-testid="title-drag-region" onMouseDown={startWindowDrag} className="h-full min-w-0 flex-1" />
          <div className="px-2">
            <AccountMenu onOpenSettingsAccount={onOpenSettings} />
          </div>
          <TitleButton label="Minimize window" onClick={minimize}>
            <Minus size={14} />
          </TitleButton>
          <TitleButton label="Toggle maximize window" onClick={() => windowOperation(() => currentWindow.toggleMaximize(), 'Failed to toggle maximize')}>
            <Square size={11} />
          </TitleButton>
          <TitleButton label="Close window" onClick={close} danger>
            <X size={14} />
          </TitleButton>
        </div>

        <AnimatePresence>
          {sessionError !== null && (
            <motion.div
              key="session-error"
              role="alert"
              data-testid="session-error"
              initial={{ opacity: 0, y: -6 }}
              animate={{ opacity: 1, y: 0 }}
              exit={{ opacity: 0, y: -6 }}
              transition={{ duration: 0.15 }}
              className="shrink-0 bg-amber-500/15 px-4 py-2 text-[12px] font-medium text-amber-600 dark:text-amber-400"
            >
              {sessionError}
            </motion.div>
          )}
        </AnimatePresence>

        <main data-testid="page-area" data-page={page} className="scrollbar-thin min-h-0 flex-1 overflow-x-hidden overflow-y-auto p-8">
          <PageContent page={page} onOpenGuide={() => setGuideOpen(true)} onOpenSettings={onOpenSettings} />
        </main>
      </div>

      <AnimatePresence>
        {closeDialogOpen && (
          <CloseDialog
            key="close"
            canRemember={isLoaded}
            onConfirm={(action, remember) => void confirmClose(action, remember)}
            onCancel={() => setCloseDialogOpen(false)}
          />
        )}
        {guideOpen && <GuideDialog key="guide" onClose={() => setGuideOpen(false)} />}
      </AnimatePresence>
    </motion.div>
  );
}

function PageContent({
  page,
  onOpenGuide,
  onOpenSettings,
}: {
  page: MainPageId;
  onOpenGuide: () => void;
  onOpenSettings: () => void;
}): ReactElement | null {
  switch (page) {
    case 'home':
      return <OverviewPage onOpenGuide={onOpenGuide} onOpenSettings={onOpenSettings} />;
    case 'profile':
      return <ProfilePage />;
    case 'integrations':
      return <IntegrationsPage />;
    case 'history':
      return <HistoryPage />;
    case 'dictionary':
      return <DictionaryPage />;
  }
}

function Sidebar({
  current,
  onSelect,
  onOpenSettings,
}: {
  current: MainPageId;
  onSelect: (page: MainPageId) => void;
  onOpenSettings: () => void;
}): ReactElement {
  return (
    <nav className="relative flex w-[220px] shrink-0 flex-col border-r border-black/[0.06] bg-white/80 px-3 pt-6 pb-4 backdrop-blur-xl dark:border-white/[0.06] dark:bg-ink-raised/80">
      <div className="mb-6 flex items-center gap-2 px-2">
        <span className="flex size-7 items-center justify-center rounded-lg bg-gradient-to-br from-indigo-500 to-purple-500 shadow-[0_0_14px_rgb(99_102_241/0.45)]">
          <Mic size={14} className="text-white" aria-hidden />
        </span>
        <span className="text-[17px] font-bold tracking-tight">murmo</span>
        <span className="rounded-md bg-gradient-to-r from-indigo-500 to-purple-500 px-1.5 py-px text-[10px] font-semibold text-white uppercase">
          Pro
        </span>
      </div>
      <div className="flex flex-col gap-1">
        {MainNavEntries.filter((entry) => entry.listed).map((entry) => {
          const Icon = entry.icon;
          const active = entry.id === current;
          return (
            <button
              key={entry.id}
              type="button"
              aria-current={active ? 'page' : undefined}
              onClick={() => onSelect(entry.id)}
              className={classNames(
                'flex w-full items-center gap-2.5 rounded-[10.5px] px-3 py-2 text-[13.5px] font-medium',
                active
                  ? 'bg-indigo-500/15 text-indigo-600 ring-1 ring-indigo-500/40 ring-inset dark:text-indigo-300'
                  : 'text-neutral-500 hover:bg-black/[0.04] dark:text-white/55 dark:hover:bg-white/[0.05]',
              )}
            >
              <Icon size={17} aria-hidden />
              {entry.label}
            </button>
          );
        })}
      </div>
      <button
        type="button"
        onClick={onOpenSettings}
        className="mt-auto flex w-full items-center gap-2.5 rounded-[10.5px] px-3 py-2 text-[13.5px] font-medium text-neutral-500 hover:bg-black/[0.04] dark:text-white/55 dark:hover:bg-white/[0.05]"
      >
        <Settings size={17} aria-hidden />
        设置
      </button>
    </nav>
  );
}

function TitleButton({
  label,
  onClick,
  danger = false,
  children,
}: {
  label: string;
  onClick: () => void;
  danger?: boolean;
  children: ReactElement;
}): ReactElement {
  return (
    <button
      type="button"
      aria-label={label}
      onClick={onClick}
      className={classNames(
        'flex size-10 h-[35px] w-[35px] items-center justify-center text-neutral-500 dark:text-white/50',
        danger ? 'hover:bg-red-500 hover:text-white' : 'hover:bg-black/[0.05] dark:hover:bg-white/[0.08]',
      )}
    >
      {children}
    </button>
  );
}
