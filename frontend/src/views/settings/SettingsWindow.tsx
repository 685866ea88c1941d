import { useState, type ReactElement } from 'react';
import { motion } from 'motion/react';
import { X } from 'lucide-react';
import { classNames } from '../../lib/classNames';
import { startWindowDrag } from '../../lib/dragRegion';
import { useConfig } from '../../stores/config';
import { useSettingsWriter } from '../../stores/settingsWriter';
import type { SettingsPageProps } from './controls';
import { GeneralPage } from './GeneralPage';
import { PolishPage } from './PolishPage';
import { AboutPage, PrivacyPage } from './PrivacyAboutPages';
import { RecognitionPage } from './RecognitionPage';
import { settingsSections, type SettingsSectionId } from './sections';
import { ShortcutsPage } from './ShortcutsPage';
import { TranslationPage } from './TranslationPage';

/**
 * The settings: seven sections in a sidebar and the page of the chosen one. Shown as the
 * whole settings window and as a dialog over the main window. Until the settings have
 * arrived the pages show the defaults with their controls disabled: a section written from
 * the defaults would overwrite what the user stored, credentials included. The view clips
 * rather than hides its overflow: the decorations reach past its edges, and a view that can
 * scroll would slide aside when a field is brought into view or a selection is dragged.
 */
export function SettingsWindow({ onClose, movable = false }: { onClose: () => void; movable?: boolean }): ReactElement {
  const [section, setSection] = useState<SettingsSectionId>('general');
  const { config, isLoaded, write } = useSettingsWriter();
  const active = settingsSections.find((entry) => entry.id === section) ?? settingsSections[0];

  return (
    <motion.div
      data-view="SettingsWindow"
      data-section={section}
      initial={{ opacity: 0, scale: 0.96 }}
      animate={{ opacity: 1, scale: 1 }}
      exit={{ opacity: 0, scale: 0.96 }}
      transition={{ duration: 0.15, ease: 'easeOut' }}
      className="relative flex h-full w-full overflow-clip bg-[#f4f4f6] text-neutral-900 dark:bg-ink dark:text-white"
    >
      <div aria-hidden className="pointer-events-none absolute -top-[168px] -left-[168px] size-[336px] rounded-full bg-indigo-500/10 blur-[128px]" />
      <div aria-hidden className="pointer-events-none absolute -right-[168px] -bottom-[168px] size-[336px] rounded-full bg-purple-500/10 blur-[128px]" />

      <nav
        aria-label="设置"
        className="relative flex w-[220px] shrink-0 flex-col gap-1 border-r border-black/[0.06] bg-white/80 px-3 pt-8 backdrop-blur-xl dark:border-white/[0.06] dark:bg-ink-raised/80"
      >
        {settingsSections.map((entry) => {
          const Icon = entry.icon;
          const current = entry.id === section;
          return (
            <button
              key={entry.id}
              type="button"
              aria-current={current ? 'page' : undefined}
              onClick={() => setSection(entry.id)}
              className={classNames(
                'flex w-full items-center gap-2.5 rounded-[10.5px] px-3 py-2 text-[13.5px] font-medium',
                current
                  ? 'bg-indigo-500/15 text-indigo-600 ring-1 ring-indigo-500/40 ring-inset dark:text-indigo-300'
                  : 'text-neutral-500 hover:bg-black/[0.04] dark:text-white/55 dark:hover:bg-white/[0.05]',
              )}
            >
              <Icon size={17} aria-hidden />
              {entry.label}
            </button>
          );
        })}
      </nav>

      <div className="relative flex min-w-0 flex-1 flex-col">
        <div className="flex h-[35px] shrink-0 items-center border-b border-black/[0.06] dark:border-white/[0.06]">
          <div data-testid="settings-drag-region" onMouseDown={movable ? startWindowDrag : undefined} className="h-full min-w-0 flex-1" />
          <button
            type="button"
            aria-label="Close window"
            onClick={onClose}
            className="flex h-[35px] w-[35px] items-center justify-center text-neutral-500 hover:bg-red-500/15 hover:text-red-500 dark:text-white/50"
          >
            <X size={14} aria-hidden />
          </button>
        </div>
        <header className="shrink-0 border-b border-black/[0.06] px-8 pt-5 pb-4 dark:border-white/[0.06]">
          <h1 className="text-[24px] font-bold tracking-tight">{active.label}</h1>
          <p className="mt-0.5 text-[12px] text-neutral-500 dark:text-white/50">调整 murmo 行为与偏好</p>
        </header>
        <div data-testid="settings-content" className="scrollbar-thin min-h-0 flex-1 overflow-y-auto p-8">
          <motion.div key={section} initial={{ opacity: 0, y: 5 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.2 }}>
            <SectionPage section={section} config={config} isLoaded={isLoaded} write={write} />
          </motion.div>
        </div>
      </div>
    </motion.div>
  );
}

function SectionPage({ section, ...props }: SettingsPageProps & { section: SettingsSectionId }): ReactElement {
  switch (section) {
    case 'general':
      return <GeneralPage {...props} />;
    case 'shortcuts':
      return <ShortcutsPage {...props} />;
    case 'recognition':
      return <RecognitionPage {...props} />;
    case 'polish':
      return <PolishPage {...props} />;
    case 'translation':
      return <TranslationPage {...props} />;
    case 'privacy':
      return <PrivacyPage />;
    case 'about':
      return <AboutPage />;
  }
}

/**
 * The settings window's own page: it keeps the settings current itself (inside the main
 * window the page's root does) and can be moved by its top bar.
 */
export function SettingsWindowPage({ onClose }: { onClose: () => void }): ReactElement {
  useConfig();
  return <SettingsWindow onClose={onClose} movable />;
}
