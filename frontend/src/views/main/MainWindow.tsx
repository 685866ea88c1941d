import { useState, type ReactElement } from 'react';
import { useConfig } from '../../stores/config';
import { useUiStore } from '../../stores/ui';
import { OnboardingWizard } from '../onboarding/OnboardingWizard';
import { HotkeyRepairBanner } from './HotkeyRepairBanner';
import { MainWindowShell } from './MainWindowShell';
import { SettingsDialog } from './SettingsDialog';
import { useDictationController } from './useDictationController';

/** The view of the main window: the first-run wizard, or the main frame with its dialogs. */
export function MainWindow(): ReactElement {
  useConfig();
  const activeView = useUiStore((state) => state.activeView);
  const { hotkeyMigrations, dismissMigrations } = useDictationController();
  const [settingsDialogOpen, setSettingsDialogOpen] = useState(false);

  return (
    <div
      data-view="MainWindow"
      data-active-view={activeView}
      className="relative flex h-full w-full flex-col bg-white text-neutral-900 dark:bg-ink dark:text-white"
    >
      {activeView === 'onboarding' ? (
        <OnboardingWizard />
      ) : (
        <>
          {hotkeyMigrations.length > 0 && <HotkeyRepairBanner migrations={hotkeyMigrations} onDismiss={dismissMigrations} />}
          <div className="min-h-0 flex-1">
            <MainWindowShell onOpenSettings={() => setSettingsDialogOpen(true)} />
          </div>
          <SettingsDialog open={settingsDialogOpen} onClose={() => setSettingsDialogOpen(false)} />
        </>
      )}
    </div>
  );
}
