import type { ReactElement } from 'react';
import { AnimatePresence, motion } from 'motion/react';
import { SettingsWindow } from '../settings/SettingsWindow';

/** The settings over the main window; a click beside the panel closes it. */
export function SettingsDialog({ open, onClose }: { open: boolean; onClose: () => void }): ReactElement {
  return (
    <AnimatePresence>
      {open && (
        <motion.div
          key="settings-backdrop"
          data-testid="settings-dialog"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.15 }}
          onClick={onClose}
          className="absolute inset-0 z-40 flex items-center justify-center bg-black/40 backdrop-blur-sm"
        >
          <motion.div
            initial={{ opacity: 0, scale: 0.96, y: 10 }}
            animate={{ opacity: 1, scale: 1, y: 0 }}
            exit={{ opacity: 0, scale: 0.96, y: 10 }}
            transition={{ duration: 0.2, ease: [0.16, 1, 0.3, 1] }}
            onClick={(event) => event.stopPropagation()}
            className="h-[580px] max-h-[calc(100%-48px)] w-[820px] max-w-[calc(100%-48px)] overflow-hidden rounded-[14px] shadow-2xl"
          >
            <SettingsWindow onClose={onClose} />
          </motion.div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
